//! Counts words in text.
#![forbid(unsafe_code)]

mod count;

pub use count::count_words;
