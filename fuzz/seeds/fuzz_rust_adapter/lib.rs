use std::io::{self, Read};
pub mod net {
    pub struct Socket;
    impl Socket { pub fn open() {} }
}
#[cfg(test)]
mod tests {
    #[test]
    fn works() {}
}
