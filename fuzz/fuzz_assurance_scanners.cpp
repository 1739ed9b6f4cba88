// The assurance evidence scanners over arbitrary bytes: the artifact text
// test, the four content scanners (also on text that is not UTF-8, which
// they must survive), the URI rules and the review-date reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "validation/assurance_reviews.hpp"
#include "validation/assurance_scan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel::validation;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)private_key_marker(input);
  (void)secret_assignment_present(input);
  (void)cardholder_number_present(input);
  (void)identity_label_present(input);
  (void)url_userinfo_credentials(input);
  (void)url_secret_query_param(input);
  (void)parse_review_date(input);
  if (const auto text = artifact_text(input)) {
    // At most one finding per scanner.
    if (scan_evidence_content(*text, "id").size() > 4) std::abort();
  }
  return 0;
}
