/*
 * Tables of YAML texts show what parseConfig accepts and which value each setting ends up with.
 * Each case parses into a fresh Config, because a key that is absent leaves its field at the
 * default. Where a text is refused only the return value is checked, not what the Config holds by
 * then. Rules that join several settings lie outside the parser: whether the owner's password is
 * given in just one form is asked of namesOneOwnerPassword afterwards.
 */
#include "core/config.h"

#include <gtest/gtest.h>

namespace possum {
namespace {

TEST(ParseConfig, ReadsTheFiveKeys) {
  Config c;
  ASSERT_TRUE(parseConfig("database: shop.db\nuploadpath: pics\nuser: admin\npassword: s3cret\n"
                          "serverport: 8080\n",
                          c));
  EXPECT_EQ(c.Database, "shop.db");
  EXPECT_EQ(c.UploadPath, "pics");
  EXPECT_EQ(c.User, "admin");
  EXPECT_EQ(c.Password, "s3cret");
  EXPECT_EQ(c.ServerPort, 8080);
  // The body size has no key in this text and so shows the default.
  EXPECT_EQ(c.MaxBodySize, kDefaultMaxBodySize);
}

// A user or password named empty is refused (below), so the other text fields show the rest.
TEST(ParseConfig, TextFieldsKeepScalarsAsWritten) {
  // Plain scalars are not converted: 007, 1.50 and 0x1F keep their digits as typed. An empty
  // value, ~ and null all become the empty text, while a quoted 'null' is the word itself.
  const struct {
    const char* yaml;
    const char* uploadPath;
  } cases[] = {
      {"uploadpath: 007", "007"},   {"uploadpath: true", "true"},   {"uploadpath: 1.50", "1.50"},
      {"uploadpath: '007'", "007"}, {"uploadpath: \"a b\"", "a b"}, {"uploadpath:", ""},
      {"uploadpath: ~", ""},        {"uploadpath: null", ""},       {"uploadpath: 'null'", "null"},
      {"uploadpath: 0x1F", "0x1F"},
  };
  for (const auto& c : cases) {
    Config config;
    // A value set beforehand shows that a key with an empty or null value overwrites the field and
    // does not leave it alone.
    config.UploadPath = "before";
    ASSERT_TRUE(parseConfig(c.yaml, config)) << c.yaml;
    EXPECT_EQ(config.UploadPath, c.uploadPath) << c.yaml;
  }
  Config user;
  // The quotes matter here: a bare null would be an empty password, which is refused.
  ASSERT_TRUE(parseConfig("user: 007\npassword: 'null'", user));
  EXPECT_EQ(user.User, "007");
  EXPECT_EQ(user.Password, "null");
}

// The web folder keeps its usual place unless a file names another; empty means the usual one.
TEST(ParseConfig, WebFolderDefaultsToWwwBesideTheWorkingFolder) {
  // An empty value, ~ and '' bring back the usual folder, unlike uploadpath, where they give the
  // empty text. A list or a mapping is an error and not a reason to fall back.
  const struct {
    const char* yaml;
    bool ok;
    const char* webPath;
  } cases[] = {
      {"user: admin", true, "./www"},
      {"wwwpath: /srv/shop/site", true, "/srv/shop/site"},
      {"wwwpath: 'site folder'", true, "site folder"},
      {"wwwpath: 007", true, "007"},
      {"wwwpath:", true, "./www"},
      {"wwwpath: ~", true, "./www"},
      {"wwwpath: ''", true, "./www"},
      {"wwwpath: [site]", false, ""},
      {"wwwpath: {a: b}", false, ""},
  };
  for (const auto& c : cases) {
    Config config;
    EXPECT_EQ(parseConfig(c.yaml, config), c.ok) << c.yaml;
    if (c.ok) {
      EXPECT_EQ(config.WebPath, c.webPath) << c.yaml;
    }
  }
}

TEST(ParseConfig, ServerPortTakesOnlyPlainDecimalIntegers) {
  // Quotes or a !!str tag make a value text, even when it is all digits, and text is refused.
  // Empty and ~ count as 0. The twenty nines exceed 64 bits and are refused, not wrapped. The
  // parser checks the form and not the range of ports, so -1 passes.
  const struct {
    const char* yaml;
    bool ok;
    int64_t port;
  } cases[] = {
      {"serverport: 8080", true, 8080},
      {"serverport: -1", true, -1},
      {"serverport: +80", true, 80},
      {"serverport: 0", true, 0},
      {"serverport:", true, 0},
      {"serverport: ~", true, 0},
      {"serverport: \"8080\"", false, 0},
      {"serverport: '8080'", false, 0},
      {"serverport: eighty", false, 0},
      {"serverport: 80.5", false, 0},
      {"serverport: [80]", false, 0},
      {"serverport: {a: 1}", false, 0},
      {"serverport: 99999999999999999999", false, 0},
      {"serverport: !!str 80", false, 0},
  };
  for (const auto& c : cases) {
    Config config;
    EXPECT_EQ(parseConfig(c.yaml, config), c.ok) << c.yaml;
    if (c.ok) {
      EXPECT_EQ(config.ServerPort, c.port) << c.yaml;
    }
  }
}

// An empty text or one with comments alone is a configuration without settings, but any other top
// level has to be a mapping. Keys are matched by case: "DATABASE: [1]" is an unknown key and
// ignored, whereas a list under "user" is an error.
TEST(ParseConfig, DocumentShapes) {
  const struct {
    const char* yaml;
    bool ok;
  } cases[] = {
      {"", true},
      {"# only a comment\n", true},
      {"ServerPort: '80'\nDATABASE: [1]\ncolour: {a: b}\n", true},  // other keys are ignored
      {"just a scalar", false},
      {"- a\n- b\n", false},
      {"user: [a, b]", false},
      {"user: {a: b}", false},
      {"database: [unclosed", false},
      {"a: b\n c: : d\n  - e", false},
  };
  for (const auto& c : cases) {
    Config config;
    EXPECT_EQ(parseConfig(c.yaml, config), c.ok) << c.yaml;
  }
}

// Each text has to be refused as a whole, since reading on could silently change settings: in
// "quote open over later keys" the user line would become part of the database name. The table
// goes through open quotes, tabs used as indentation, keys without a colon, content beyond one
// document, empty flow entries, control characters and duplicate keys. The last five are sound
// YAML; they fail by a rule of the settings, that a user or password key which is present must
// have a value.
TEST(ParseConfig, TextThatIsNotWellFormedYamlIsAnError) {
  const struct {
    const char* name;
    const char* yaml;
  } cases[] = {
      {"double quote open at the end", "database: \"unterminated\n"},
      {"double quote open at the end, no line feed", "database: \"unterminated"},
      {"single quote open at the end", "database: 'unterminated\n"},
      {"quote open over later keys", "database: \"shop.db\nuser: admin\n"},
      {"single quote open over later keys", "database: 'shop.db\nuser: admin\n"},
      {"escaped closing quote", "database: \"shop.db\\\"\n"},
      {"doubled closing single quote", "database: 'shop.db''\n"},
      {"quoted key open", "user: admin\n\"database: shop.db\n"},
      {"quote after an anchor", "database: &a \"shop.db\n"},
      {"quote after a tag", "database: !!str \"shop.db\n"},
      {"quote on the next line", "database:\n  \"shop.db\n"},
      {"quote in a sequence", "- \"shop.db\n"},
      {"tab indenting a value", "database:\n\tshop.db\n"},
      {"tab then spaces indenting a value", "database:\n\t  shop.db\n"},
      {"tab indenting a quoted line", "database: \"shop\n\t.db\"\n"},
      {"tab indenting a flow entry", "database: [a,\n\tb]\n"},
      {"key without colon", "database: shop.db\nuser\n"},
      {"key without colon, nested", "a:\n  b: c\n  d\n"},
      {"key without colon after a sequence", "a:\n- b\nuser\n"},
      {"directive after content", "database: shop.db\n%YAML 1.2\n"},
      {"first key indented, second not", "  database: shop.db\nuser: admin\n"},
      {"sequence then mapping", "- a\nuser: admin\n"},
      {"key on its own line", "\"database\"\n: shop.db\n"},
      {"junk after the document end", "database: shop.db\n... junk\n"},
      {"broken second document", "database: shop.db\n...\nuser: [\n"},
      {"second document", "database: shop.db\n---\nuser: admin\n"},
      {"endless empty documents", ", \n  - ---\n"},
      {"empty flow entry", "user: [a,,b]\n"},
      {"empty first flow entry", "user: [,a]\n"},
      {"empty flow mapping entry", "user: {a: b,,}\n"},
      {"control character", "user: ad\x07min\n"},
      {"control character quoted", "user: \"ad\x01min\"\n"},
      {"delete character", "user: admin\x7f\n"},
      {"key without colon behind an anchor", "user: admin\n&p password\n"},
      {"key without colon behind a tag", "user: admin\n!!str password\n"},
      {"key without colon behind an anchor, alone", "&p password\n"},
      {"duplicate key", "password: s3cret\npassword: other\n"},
      {"duplicate key, the last one empty", "password: s3cret\npassword:\n"},
      {"duplicate key in flow", "{user: a, user: b}\n"},
      {"empty user", "user:\npassword: s3cret\n"},
      {"empty user quoted", "user: ''\npassword: s3cret\n"},
      {"null password", "user: admin\npassword: ~\n"},
      {"empty password", "user: admin\npassword:\n"},
      {"empty password quoted", "user: admin\npassword: \"\"\n"},
  };
  for (const auto& c : cases) {
    Config config;
    EXPECT_FALSE(parseConfig(c.yaml, config)) << c.name << ": " << c.yaml;
  }
}

// The counterpart of the table above, with texts that come close to those errors but are valid. A
// quote inside a plain value is an ordinary character, "#" begins a comment only after white
// space, and a tab may follow an indentation of at least one space or stand inside a flow
// collection.
TEST(ParseConfig, WellFormedYamlStaysValid) {
  // Line breaks explain the less obvious values. In a quoted text one break folds to a space, so
  // "shop" and ".db" give "shop .db", and an empty line between them leaves one line feed. After
  // "|" the breaks stay and only the two spaces of indentation go, so the tab before "db" is kept.
  // After ">-" the lines are joined and the final break is dropped. Cases that start with "colour"
  // put a construct before the database key, so its value shows that parsing got past it.
  const struct {
    const char* yaml;
    const char* database;
  } cases[] = {
      {"database: \"shop.db\"\n", "shop.db"},
      {"database: 'it''s.db'\n", "it's.db"},
      {"database: \"a\\\"b\"\n", "a\"b"},
      {"database: \"a\\\\\"\n", "a\\"},
      {"database: it's.db\n", "it's.db"},
      {"database: say \"hi\n", "say \"hi"},
      {"database: a#b\n", "a#b"},
      {"database: shop.db # a \"comment\n", "shop.db"},
      {"# 'comment\ndatabase: shop.db\n", "shop.db"},
      {"database: \"shop\n  .db\"\n", "shop .db"},
      {"database: 'shop\n\n  .db'\n", "shop\n.db"},
      {"database: \"shop\n \t.db\"\n", "shop .db"},
      {"database: shop\n  \"db\n", "shop \"db"},
      {"database:\n \tshop.db\n", "shop.db"},
      {"database:\tshop.db\n", "shop.db"},
      {"database: shop.db\t# comment\n", "shop.db"},
      {"database: shop.db\n \t\nuser: admin\n", "shop.db"},
      {"database: shop.db\n  # comment\nuser: x\n", "shop.db"},
      {"database: |\n  \"shop\n  \tdb\n", "\"shop\n\tdb\n"},
      {"database: >-\n  'shop\n  db\n", "'shop db"},
      {"colour: [a, b,]\ndatabase: d\n", "d"},
      {"colour: {a: 1,}\ndatabase: d\n", "d"},
      {"colour: [\n  a,\n  'b'\n]\ndatabase: d\n", "d"},
      {"colour:\n- a\n- \"b\"\ndatabase: d\n", "d"},
      {"colour:\n  - a: 1\n    b: \"2\"\ndatabase: d\n", "d"},
      {"&a database: shop.db\n  continued\n", "shop.db continued"},
      {"colour: {a: b,\n  c: d}\ndatabase: d\n", "d"},
      {"colour:\n  - |\n    text\n  - x\ndatabase: d\n", "d"},
      {"[a, b]: c\ndatabase: d\n", "d"},
      {"? database\n: shop.db\n", "shop.db"},
      {"{database: shop.db, user: x}\n", "shop.db"},
      {"{database: shop.db,\n\tuser: x}\n", "shop.db"},
      {"---\ndatabase: shop.db\n...\n", "shop.db"},
      {"%YAML 1.2\n---\ndatabase: shop.db\n", "shop.db"},
      {"database: shop.db\r\nuser: x\r\n", "shop.db"},
      {"\uFEFFdatabase: shop.db\n", "shop.db"},
      {"database: k\xC3\xA4se.db\n", "k\xC3\xA4se.db"},
  };
  for (const auto& c : cases) {
    Config config;
    EXPECT_TRUE(parseConfig(c.yaml, config)) << c.yaml;
    EXPECT_EQ(config.Database, c.database) << c.yaml;
  }
}

// An absent user or password is no error here, only one named empty is. "ServerPort" differs from
// the real key by case, so the port stays 0 and not 9.
TEST(ParseConfig, OtherKeysLeaveFieldsAtZero) {
  Config c;
  ASSERT_TRUE(parseConfig("database: only.db\nServerPort: 9\n", c));
  EXPECT_EQ(c.Database, "only.db");
  EXPECT_EQ(c.User, "");
  EXPECT_EQ(c.Password, "");
  EXPECT_EQ(c.ServerPort, 0);
}

TEST(ParseConfig, MaxBodySize) {
  Config c;
  ASSERT_TRUE(parseConfig("maxbodysize: 1024", c));
  EXPECT_EQ(c.MaxBodySize, 1024u);
  // Zero selects the default limit; it means neither "no body" nor "no limit".
  Config zero;
  ASSERT_TRUE(parseConfig("maxbodysize: 0", zero));
  EXPECT_EQ(zero.MaxBodySize, kDefaultMaxBodySize);
  Config negative;
  EXPECT_FALSE(parseConfig("maxbodysize: -1", negative));
}

TEST(ParseConfig, TimeOutsAreWholeSecondsFromZeroToAYear) {
  // The stall time-out is never off: 0 stands for its default, as no key does.
  const struct {
    // The upper limit is 365 * 24 * 3600 = 31536000 seconds and is itself allowed; one second more
    // is refused. Negative, fractional and quoted numbers are refused as well. A 0 stays 0 for the
    // request and idle time-outs, but becomes 30 for the stall time-out.
    const char* yaml;
    bool ok;
    // Rows that are refused carry zeros here that are not compared.
    int64_t request, idle, stall;
  } cases[] = {
      {"serverport: 1", true, 0, 0, 30},
      {"requesttimeout: 30\nidletimeout: 120", true, 30, 120, 30},
      {"requesttimeout: 0\nidletimeout: 0", true, 0, 0, 30},
      {"idletimeout: 31536000", true, 0, 31536000, 30},
      {"idletimeout: 31536001", false, 0, 0, 0},
      {"requesttimeout: -1", false, 0, 0, 0},
      {"requesttimeout: 1.5", false, 0, 0, 0},
      {"requesttimeout: \"30\"", false, 0, 0, 0},
      {"stalltimeout: 5", true, 0, 0, 5},
      {"stalltimeout: 0", true, 0, 0, 30},
      {"stalltimeout: 31536000", true, 0, 0, 31536000},
      {"stalltimeout: 31536001", false, 0, 0, 0},
      {"stalltimeout: -1", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Config config;
    EXPECT_EQ(parseConfig(c.yaml, config), c.ok) << c.yaml;
    if (c.ok) {
      EXPECT_EQ(config.RequestTimeout, c.request) << c.yaml;
      EXPECT_EQ(config.IdleTimeout, c.idle) << c.yaml;
      EXPECT_EQ(config.StallTimeout, c.stall) << c.yaml;
    }
  }
}

// The parser takes a certificate without a key and a key without a certificate; it does not check
// that they come as a pair, nor do these cases need the files to exist.
TEST(ParseConfig, TlsFilesAreTexts) {
  const struct {
    const char* yaml;
    bool ok;
    const char* cert;
    const char* key;
  } cases[] = {
      {"serverport: 1", true, "", ""},
      {"tlscert: /etc/possum/cert.pem\ntlskey: /etc/possum/key.pem", true, "/etc/possum/cert.pem",
       "/etc/possum/key.pem"},
      {"tlscert: cert.pem", true, "cert.pem", ""},
      {"tlskey: \"my key.pem\"", true, "", "my key.pem"},
      {"TLSCERT: cert.pem", true, "", ""},  // keys are lower case; others are ignored
      {"tlscert: [a, b]", false, "", ""},
      {"tlskey: {a: b}", false, "", ""},
  };
  for (const auto& c : cases) {
    Config config;
    EXPECT_EQ(parseConfig(c.yaml, config), c.ok) << c.yaml;
    if (c.ok) {
      EXPECT_EQ(config.TlsCert, c.cert) << c.yaml;
      EXPECT_EQ(config.TlsKey, c.key) << c.yaml;
    }
  }
}

// Two stages are told apart. A hash that is empty or not argon2id already fails in parseConfig.
// Giving both forms, neither, or no user parses well, and namesOneOwnerPassword then says that the
// result cannot be used.
TEST(ParseConfig, TheOwnersPasswordIsGivenInClearOrAsAHashNeverBoth) {
  // The single quotes belong to the YAML text and are not part of the hash.
  const std::string hash = "'$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNoaGFzaA'";
  const struct {
    const char* name;
    std::string yaml;
    bool parsed;
    bool usable;
  } cases[] = {
      {"password", "user: a\npassword: p\n", true, true},
      {"hash", "user: a\npasswordhash: " + hash + "\n", true, true},
      {"both", "user: a\npassword: p\npasswordhash: " + hash + "\n", true, false},
      {"neither", "user: a\n", true, false},
      {"no user", "passwordhash: " + hash + "\n", true, false},
      {"a hash of another kind", "user: a\npasswordhash: '$argon2i$v=19$m=1,t=1,p=1$x$y'\n", false, false},
      {"an empty hash", "user: a\npasswordhash: ''\n", false, false},
  };
  for (const auto& c : cases) {
    Config config;
    EXPECT_EQ(parseConfig(c.yaml, config), c.parsed) << c.name;
    // For a text that did not parse, `usable` means nothing and is not looked at.
    if (c.parsed) {
      EXPECT_EQ(namesOneOwnerPassword(config), c.usable) << c.name;
    }
  }
}

// Zero has two meanings here: for the failures it is kept as 0, while for the idle time of a
// session it selects the default.
TEST(ParseConfig, SlowingAndSessionKeys) {
  Config defaults;
  ASSERT_TRUE(parseConfig("user: a\n", defaults));
  EXPECT_EQ(defaults.FailuresPerMinute, kDefaultFailuresPerMinute);
  EXPECT_EQ(defaults.SessionIdle, kDefaultSessionIdleSeconds);
  Config set;
  ASSERT_TRUE(parseConfig("failuresperminute: 0\nsessionidle: 600\n", set));
  EXPECT_EQ(set.FailuresPerMinute, 0);
  EXPECT_EQ(set.SessionIdle, 600);
  Config zero;
  ASSERT_TRUE(parseConfig("sessionidle: 0\n", zero));
  EXPECT_EQ(zero.SessionIdle, kDefaultSessionIdleSeconds);
  for (const char* bad : {"failuresperminute: -1\n", "sessionidle: -5\n", "failuresperminute: x\n"}) {
    Config config;
    EXPECT_FALSE(parseConfig(bad, config)) << bad;
  }
}

// The code is three capital letters, so "eur" and "EURO" are refused, and the decimals run from 0
// to 6. The two keys are independent: "currencydecimals: 6" alone goes with the default EUR. Keys
// with empty values keep the defaults, EUR and 2; here an empty number is not 0, as it is for
// serverport.
TEST(ParseConfig, CurrencyIsACodeWithTheDecimalsOfItsSmallestCoin) {
  const struct {
    const char* text;
    bool ok;
    std::string code;
    int decimals;
  } cases[] = {
      {"user: a\n", true, "EUR", 2},
      {"currency: CHF\n", true, "CHF", 2},
      {"currency: JPY\ncurrencydecimals: 0\n", true, "JPY", 0},
      {"currency: KWD\ncurrencydecimals: 3\n", true, "KWD", 3},
      {"currency:\ncurrencydecimals:\n", true, "EUR", 2},
      {"currencydecimals: 6\n", true, "EUR", 6},
      {"currency: eur\n", false, "", 0},
      {"currency: EURO\n", false, "", 0},
      {"currency: [EUR]\n", false, "", 0},
      {"currencydecimals: 7\n", false, "", 0},
      {"currencydecimals: -1\n", false, "", 0},
      {"currencydecimals: \"2\"\n", false, "", 0},
  };
  for (const auto& c : cases) {
    Config config;
    ASSERT_EQ(parseConfig(c.text, config), c.ok) << c.text;
    // A refused text has no currency to compare; the code and decimals in its row are fillers.
    if (!c.ok) continue;
    EXPECT_EQ(config.ShopCurrency.code, c.code) << c.text;
    EXPECT_EQ(config.ShopCurrency.decimals, c.decimals) << c.text;
  }
}

// Zero is an error for servernumbers and does not stand for the default, as it does for
// maxbodysize and sessionidle. The time zone is taken as text, and without the key it stays empty.
TEST(ParseConfig, ServerNumbersAndTimeZone) {
  Config defaults;
  ASSERT_TRUE(parseConfig("user: a\n", defaults));
  EXPECT_EQ(defaults.ServerNumbers, kDefaultServerNumbers);
  EXPECT_EQ(defaults.TimeZone, "");
  Config set;
  ASSERT_TRUE(parseConfig("servernumbers: 500000\ntimezone: Europe/Berlin\n", set));
  EXPECT_EQ(set.ServerNumbers, 500000);
  EXPECT_EQ(set.TimeZone, "Europe/Berlin");
  for (const char* bad : {"servernumbers: 0\n", "servernumbers: -1\n", "servernumbers: x\n",
                          "timezone: [Europe/Berlin]\n"}) {
    Config config;
    EXPECT_FALSE(parseConfig(bad, config)) << bad;
  }
}

}  // namespace
}  // namespace possum
