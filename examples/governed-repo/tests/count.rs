use wordcount::count_words;

#[test]
fn counts_words_between_white_space() {
    assert_eq!(count_words("one two\tthree\nfour"), 4);
    assert_eq!(count_words("  "), 0);
}
