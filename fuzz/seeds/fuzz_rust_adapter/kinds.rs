#[tokio::test]
// c
async fn t() {}
impl<T> fmt::Display for S<T> { fn fmt() { fn inner() {} } }
macro_rules! m { () => {} }
trait T { fn p() {} }
type A = u8;
enum E { A }
fn broken( {
