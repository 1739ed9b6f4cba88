/// The number of words in `text`: runs of characters between white space.
pub fn count_words(text: &str) -> usize {
    text.split_whitespace().count()
}
