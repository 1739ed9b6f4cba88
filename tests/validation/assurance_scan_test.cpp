// The evidence scanners and URI rules, as tables of texts.
#include "validation/assurance_scan.hpp"

#include <gtest/gtest.h>

namespace vantorel::validation {
namespace {

struct Case {
  const char* name;
  std::string text;
  bool expected;
};

TEST(AssuranceScan, SecretAssignments) {
  const std::vector<Case> cases = {
      {"equals", "password=hunter2", true},
      {"blank colon", "secret : abc", true},
      {"colon then indented line", "api_key:\n    abc", true},
      {"capitals", "PassWord = x", true},
      {"access token", "x access_token=1", true},
      {"keyword alone", "password", false},
      {"equals at the end", "password=", false},
      {"only blanks after", "password=  \n\t ", false},
      {"suffix before separator", "password_hash = x", false},
      {"plural", "passwords=x", false},
      {"word before", "mypassword=x", false},
      {"underscore before", "db_password=x", false},
      {"rejected then accepted", "password password=x", true},
      {"multi-byte before counts as boundary", "\xC3\xA9password=x", true},
      {"no-break space skipped then end", "password=\xC2\xA0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(secret_assignment_present(c.text), c.expected) << c.name;
}

TEST(AssuranceScan, IdentityLabels) {
  EXPECT_TRUE(identity_label_present("SSN: 078-05-1120"));
  EXPECT_TRUE(identity_label_present("patient_id=42"));
  EXPECT_FALSE(identity_label_present("ssn 078"));
  EXPECT_FALSE(identity_label_present("mrna: yes"));
}

TEST(AssuranceScan, CardholderNumbers) {
  const std::vector<Case> cases = {
      {"spaces", "card 4111 1111 1111 1111 here", true},
      {"hyphens", "4111-1111-1111-1111", true},
      {"mixed separators, trailing space", "4111-1111 1111--1111 ", true},
      {"luhn fails", "4111 1111 1111 1112", false},
      {"twelve digits", "411111111116", false},
      {"twenty-digit run", "41111111111111110000", false},
      {"tab ends the run", "4111\t4111111111111111", true},
      {"tab splits a number", "4111\t111111111111", false},
      {"dots end runs", "4111.1111.1111.1111", false},
      {"run after twenty digits restarts",
       "12345678901234567890"
       "4111111111111111",
       true},
      {"thirteen digits", "4222222222222", true},
      {"nineteen digits", "6011000990139424000", false},
  };
  for (const Case& c : cases) EXPECT_EQ(cardholder_number_present(c.text), c.expected) << c.name;
}

TEST(AssuranceScan, Luhn) {
  EXPECT_TRUE(luhn_valid("79927398713"));
  EXPECT_FALSE(luhn_valid("79927398710"));
  EXPECT_TRUE(luhn_valid("4111111111111111"));
}

TEST(AssuranceScan, PrivateKeyMarkersInListOrder) {
  const std::string pkcs8 = "-----BEGIN PRIVATE KEY-----";
  const std::string rsa = "-----BEGIN RSA PRIVATE KEY-----";
  const std::string openssh = "-----BEGIN OPENSSH PRIVATE KEY-----";
  EXPECT_EQ(pkcs8.size(), 27u);
  EXPECT_EQ(rsa.size(), 31u);
  EXPECT_EQ(openssh.size(), 35u);
  EXPECT_EQ(private_key_marker(rsa + "\nMIIB\n"), rsa);
  EXPECT_EQ(private_key_marker(openssh + "\nb3Blbn\n"), openssh);
  EXPECT_EQ(private_key_marker(rsa + "\n" + pkcs8), pkcs8);
  EXPECT_EQ(private_key_marker("-----begin private key-----"), std::nullopt);
}

TEST(AssuranceScan, UriRules) {
  struct UriCase {
    const char* uri;
    bool credentials;
    bool secret_query;
  };
  const std::vector<UriCase> cases = {
      {"https://user:pa55@host/x", true, false},      {"https://user:@host/x", true, false},
      {"https://user@host/x", false, false},          {"https://host/x?a=1&Token=abc", false, true},
      {"https://host/x?token=", false, false},        {"https://host/x#frag?token=abc", false, true},
      {"https://host/x?a=1#token=abc", false, false}, {"https://host/x?access_token=abc", false, false},
      {"https://host/p@th:x", false, false},          {"ftp://a:b@h?password=z", true, true},
      {"no scheme user:pw@host", false, false},
  };
  for (const UriCase& c : cases) {
    EXPECT_EQ(url_userinfo_credentials(c.uri), c.credentials) << c.uri;
    EXPECT_EQ(url_secret_query_param(c.uri), c.secret_query) << c.uri;
  }
}

TEST(AssuranceScan, ArtifactText) {
  EXPECT_TRUE(artifact_text("plain \xC3\xA9 text"));
  EXPECT_FALSE(artifact_text(std::string("a\0b", 3)));
  EXPECT_FALSE(artifact_text("latin-1 \xE9 text"));
}

TEST(AssuranceScan, FindingsInScannerOrderNeverQuoteTheMatch) {
  const std::string text =
      "ssn: 078051120\ncard 4111 1111 1111 1111\npassword = SuperSecret99\n-----BEGIN RSA PRIVATE KEY-----\n";
  const auto found = scan_evidence_content(text, "m-1");
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].code, "assurance.evidence-private-key-material");
  EXPECT_EQ(found[0].message,
            "mapping 'm-1' evidence artifact contains a private-key marker ('-----BEGIN RSA PRIVATE KEY-----'); "
            "private-key material must never be committed as evidence");
  EXPECT_EQ(found[1].code, "assurance.evidence-secret-like-content");
  EXPECT_EQ(found[2].code, "assurance.evidence-cardholder-shaped-content");
  EXPECT_EQ(found[3].code, "assurance.evidence-restricted-identity-shaped-content");
  EXPECT_EQ(found[0].severity, types::Severity::Error);
  for (const types::Diagnostic& d : found) {
    EXPECT_EQ(d.message.find("SuperSecret99"), std::string::npos);
    EXPECT_EQ(d.message.find("4111"), std::string::npos);
    EXPECT_EQ(d.message.find("078051120"), std::string::npos);
    if (&d != &found[0]) {
      EXPECT_EQ(d.severity, types::Severity::Warning);
    }
  }
  EXPECT_TRUE(scan_evidence_content("nothing to see", "m-1").empty());
}

}  // namespace
}  // namespace vantorel::validation
