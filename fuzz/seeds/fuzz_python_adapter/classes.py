import os
from . import (a,
    b)
@dec
class C:
    def test_m(self):
        def inner(): pass
