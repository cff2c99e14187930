/*
 * Pins down how decodeJson turns a body into the wrappers Taxes, Stock, Invoices and Discounts:
 * which keys and kinds it takes, what it refuses, and how it reports a fault. Cases about a single
 * value go through decodeOneTax, which puts the member into a body with one tax and hands back the
 * decoded record. Tables of whole bodies call decodeJson directly, with a new wrapper for each
 * body so that no result leaks into the next. The final test joins the reader to encodeJson and
 * expects records to survive the trip unchanged.
 */
#include "core/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json_writer.h"

namespace possum {
namespace {

// The single tax of a body of the form {"taxes":[{...}]}, decoded; fails the test otherwise.
Tax decodeOneTax(const std::string& member) {
  Taxes taxes;
  const std::string body = R"({"taxes":[{)" + member + "}]}";
  DecodeStatus status = decodeJson(body, taxes);
  // The ASSERT macros return without a value and so cannot be used in a function that returns a
  // Tax. The failure is recorded here, and an empty Tax goes back to the caller below.
  EXPECT_TRUE(status) << body << ": " << status.error;
  if (!status || !taxes.Taxes || taxes.Taxes->size() != 1) {
    ADD_FAILURE() << "no single tax in " << body;
    return {};
  }
  return taxes.Taxes->front();
}

// The argument includes its own quotes, so a case can hand over escapes, raw bytes or an empty
// string exactly as they stand in the body.
std::string decodedName(const std::string& jsonString) {
  return decodeOneTax(R"("name":)" + jsonString).Name;
}

TEST(DecodeJson, FillsEveryProductField) {
  Stock stock;
  ASSERT_TRUE(decodeJson(R"({"products":[{"id":"4006381333931","title":"Cake",
      "description":"Chocolate\ncake","price":2.99,"costprice":1.5,"taxid":1,"discountid":-2,
      "stockqty":100,"category":"/Sweets","attribute":7,"image":"cake.png"}],
      "totalNrProducts":12})",
                         stock));
  // The values are positional and follow the declaration order of Product's fields. The numbers
  // all differ, so two swapped fields would show up.
  Product expected{"4006381333931", "Cake", "Chocolate\ncake", 2.99, 1.5, 1, -2, 100,
                   "/Sweets",       7,      "cake.png"};
  ASSERT_TRUE(stock.Products.has_value());
  ASSERT_EQ(stock.Products->size(), 1u);
  EXPECT_EQ(stock.Products->front(), expected);
  // The total comes from the body and is not counted: it is 12 although the list holds one
  // product.
  EXPECT_EQ(stock.TotalNrProducts, 12);
}

TEST(DecodeJson, FillsInvoicesWithCustomerAndPositions) {
  Invoices invoices;
  ASSERT_TRUE(decodeJson(R"( {"invoices":[{"id":42,"date":"2024-06-01","checkoutStatus":"paid",
      "checkoutType":"cash","costPrice":1.5,"discount":0.1,"givenCash":10,"returnedCash":4.02,
      "total":5.98,"tax":1,"table":"T1",
      "customer":{"name":"Ann","address":"Main St 1","email":"ann@example.org"},
      "positions":[{"productId":"1","productName":"Cake","costPrice":0.75,"posTitle":"Cake x2",
        "discount":0,"qty":2,"tax":0.5,"subtotal":5.48,"total":5.98,"ordercomment":"no cream",
        "taxIdent":"0","productAttrs":3},{"productId":"2","qty":-1.5}]}],
      "totalNrInvoices":99} )",
                         invoices));
  ASSERT_TRUE(invoices.Invoices && invoices.Invoices->size() == 1);
  const Invoice& invoice = invoices.Invoices->front();
  EXPECT_EQ(invoice.ID, 42);
  EXPECT_EQ(invoice.Date, "2024-06-01");
  EXPECT_EQ(invoice.CheckoutStatus, "paid");
  EXPECT_EQ(invoice.CheckoutType, "cash");
  EXPECT_EQ(invoice.CostPrice, 1.5);
  // Exact comparison works for 0.1 because the compiler and the decoder both round the decimal
  // text to the nearest double.
  EXPECT_EQ(invoice.Discount, 0.1);
  EXPECT_EQ(invoice.GivenCash, 10);
  EXPECT_EQ(invoice.ReturnedCash, 4.02);
  EXPECT_EQ(invoice.Total, 5.98);
  EXPECT_EQ(invoice.Tax, 1);
  EXPECT_EQ(invoice.Table, "T1");
  EXPECT_EQ(invoice.Customer, (Customer{"Ann", "Main St 1", "ann@example.org"}));
  ASSERT_TRUE(invoice.Positions && invoice.Positions->size() == 2);
  Position first{"1", "Cake", 0.75, "Cake x2", 0, 2, 0.5, 5.48, 5.98, "no cream", "0", 3};
  EXPECT_EQ((*invoice.Positions)[0], first);
  // Members missing from the body keep their defaults, so only the two given ones are set here. A
  // quantity may be negative and have a fraction.
  Position second;
  second.ProductID = "2";
  second.Qty = -1.5;
  EXPECT_EQ((*invoice.Positions)[1], second);
  EXPECT_EQ(invoices.TotalNrInvoices, 99);
}

TEST(DecodeJson, KeysMatchExactlyOrWithoutRegardToCase) {
  Stock stock;
  ASSERT_TRUE(decodeJson(R"({"PRODUCTS":[{"ID":"a","costPrice":1.5,"TaxId":3,"DiscountID":4,
      "StockQty":5,"stoc\u212aqty":6,"Image":"x.png","\u017fTOCKQTY":7}]})",
                         stock));
  ASSERT_TRUE(stock.Products && stock.Products->size() == 1);
  const Product& p = stock.Products->front();
  EXPECT_EQ(p.ID, "a");
  EXPECT_EQ(p.Costprice, 1.5);
  EXPECT_EQ(p.Tax, 3);
  EXPECT_EQ(p.Discount, 4);
  EXPECT_EQ(p.StockQty, 7);  // the last of the four spellings
  EXPECT_EQ(p.Image, "x.png");

  Invoices invoices;
  ASSERT_TRUE(decodeJson(R"({"invoices":[{"positions":[{"orderComment":"a"},
      {"ORDERCOMMENT":"b"},{"ordercomment":"c"},{"OrderComment":"d","ordercomment":"e"}]}]})",
                         invoices));
  const auto& positions = *invoices.Invoices->front().Positions;
  ASSERT_EQ(positions.size(), 4u);
  EXPECT_EQ(positions[0].OrderComment, "a");
  EXPECT_EQ(positions[1].OrderComment, "b");
  EXPECT_EQ(positions[2].OrderComment, "c");
  // Two spellings in one object feed the same field, and their order in the body decides: "d" is
  // stored first, then "e" replaces it.
  EXPECT_EQ(positions[3].OrderComment, "e");
}

// Works on decoded UTF-8, where the Kelvin sign takes three bytes against one for "k", so keys of
// unequal byte length can still match. '[' and '{' differ by 0x20, just as 'A' and 'a' do; folding
// by that bit without checking for a letter would wrongly make them equal.
TEST(KeysMatchIgnoringCase, FoldsLettersAndNothingElse) {
  const struct {
    const char* key;
    const char* field;
    bool match;
  } cases[] = {
      {"id", "id", true},
      {"ID", "id", true},
      {"costPrice", "costprice", true},
      {"COSTPRICE", "costPrice", true},
      {"stoc\xE2\x84\xAAqty", "stockqty", true},   // Kelvin sign
      {"\xC5\xBFtockqty", "stockqty", true},        // long s
      {"\xC5\xBF", "k", false},
      {"\xE2\x84\xAA", "s", false},
      {"\xC4\xB1" "d", "id", false},                // dotless i is not i
      {"i", "id", false},
      {"idx", "id", false},
      {"", "id", false},
      {"", "", true},
      {"i_d", "id", false},
      {"[d", "{d", false},                          // '[' and '{' are not letters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keysMatchIgnoringCase(c.key, c.field), c.match) << c.key << " vs " << c.field;
  }
}

TEST(DecodeJson, LaterDuplicateKeyWins) {
  EXPECT_EQ(decodeOneTax(R"("name":"a","name":"b")").Name, "b");
  EXPECT_EQ(decodeOneTax(R"("percentage":0.1,"PERCENTAGE":0.2)").Percentage, 0.2);
  EXPECT_EQ(decodeOneTax(R"("id":1,"Id":2,"id":3)").ID, 3);

  Taxes taxes;
  ASSERT_TRUE(decodeJson(R"({"taxes":[{"id":1},{"id":2}],"taxes":[{"id":3}]})", taxes));
  ASSERT_TRUE(taxes.Taxes);
  // The second list replaces the first one instead of extending it: ids 1 and 2 are gone and only
  // 3 is left.
  EXPECT_EQ(*taxes.Taxes, (std::vector<Tax>{{3, "", 0}}));

  // The assignment empties the wrapper and passes that same object on. The list with id 1 is
  // stored first, and the later null must take it away again.
  ASSERT_TRUE(decodeJson(R"({"taxes":[{"id":1}],"taxes":null})", taxes = Taxes{}));
  EXPECT_FALSE(taxes.Taxes.has_value());

  Invoices invoices;
  ASSERT_TRUE(decodeJson(
      R"({"invoices":[{"customer":{"name":"Ann","email":"a@x"},"customer":{"name":"Bob"}}]})",
      invoices));
  // A repeated object starts afresh and is not merged, so Ann's email does not end up with Bob.
  EXPECT_EQ(invoices.Invoices->front().Customer, (Customer{"Bob", "", ""}));
}

// On a fresh record null is accepted for integers, strings, doubles, objects and lists alike, and
// has the same result as leaving the member out.
TEST(DecodeJson, NullMemberLeavesFieldsAtZero) {
  EXPECT_EQ(decodeOneTax(R"("id":null,"name":null,"percentage":null)"), (Tax{}));

  Invoices invoices;
  ASSERT_TRUE(decodeJson(R"({"invoices":[{"customer":null,"positions":null}],
      "totalNrInvoices":null})",
                         invoices));
  EXPECT_EQ(invoices.Invoices->front(), Invoice{});
  EXPECT_EQ(invoices.TotalNrInvoices, 0);
}

TEST(DecodeJson, AcceptedBodies) {
  const struct {
    const char* body;
    // An empty list and no list are different results: "taxes":[] gives an empty vector, while a
    // null or absent "taxes" gives nullopt.
    std::optional<std::vector<Tax>> taxes;
  } cases[] = {
      {"null", std::nullopt},
      {" \t\r\nnull\n", std::nullopt},
      {"{}", std::nullopt},
      {"\r\n {  } \t", std::nullopt},
      {R"({"taxes":null})", std::nullopt},
      {R"({"taxes":[]})", std::vector<Tax>{}},
      {R"({ "taxes" : [ ] })", std::vector<Tax>{}},
      {R"({"taxes":[{}]})", std::vector<Tax>{Tax{}}},
      {R"({"taxes":[{"id":7,"name":"VAT 20","percentage":0.2},{"id":-1}]})",
       std::vector<Tax>{{7, "VAT 20", 0.2}, {-1, "", 0}}},
      // A lone tax object is a wrapper without the key "taxes": nothing to store.
      {R"({"id":7,"name":"VAT 20","percentage":0.2})", std::nullopt},
      {R"({"colour":"red","taxes":[{"id":1,"extra":[1,{"a":null},true]}],"more":{}})",
       std::vector<Tax>{{1, "", 0}}},
  };
  for (const auto& c : cases) {
    Taxes taxes;
    DecodeStatus status = decodeJson(c.body, taxes);
    EXPECT_TRUE(status) << "body: " << c.body << ": " << status.error;
    EXPECT_EQ(taxes.Taxes, c.taxes) << "body: " << c.body;
  }
}

// Null as the whole body succeeds and touches nothing, so the product and the total of 5 stay.
// Null for a list member is different, as it clears a list stored earlier.
TEST(DecodeJson, TopLevelNullLeavesTheWrapperUnchanged) {
  Stock stock{std::vector<Product>{Product{}}, 5};
  const Stock before = stock;
  ASSERT_TRUE(decodeJson("null", stock));
  EXPECT_EQ(stock, before);
}

TEST(DecodeJson, RejectedBodies) {
  // Some of these are near misses. Form feed and the no-break space are not JSON whitespace. An
  // integer field refuses 1.0 and 1e2 although both are whole numbers, and the two long ids lie
  // one step outside the int64_t range. Null is fine as a member's value but not as an element of
  // a list of records.
  const char* cases[] = {
      // not one JSON object
      "", "  \n ", "[]", R"("taxes")", "42", "true", "nul", "{} {}", "{}x", "{}\f", "\xC2\xA0{}",
      "{", "{\"taxes\":[]", R"({"taxes":[],})", R"({"taxes":[{}],})", R"({,"taxes":[]})",
      R"({'taxes':[]})", R"({taxes:[]})", R"({"taxes" []})", R"({"taxes":[{}{}]})",
      // kinds that do not fit their field
      R"({"taxes":{}})", R"({"taxes":"x"})", R"({"taxes":true})", R"({"taxes":[1]})",
      R"({"taxes":[null]})", R"({"taxes":[[]]})", R"({"taxes":[{"id":"1"}]})",
      R"({"taxes":[{"id":1.0}]})", R"({"taxes":[{"id":1e2}]})", R"({"taxes":[{"id":1E0}]})",
      R"({"taxes":[{"id":9223372036854775808}]})", R"({"taxes":[{"id":-9223372036854775809}]})",
      R"({"taxes":[{"id":true}]})", R"({"taxes":[{"name":5}]})", R"({"taxes":[{"name":false}]})",
      R"({"taxes":[{"name":["x"]}]})", R"({"taxes":[{"percentage":"0.2"}]})",
      R"({"taxes":[{"percentage":{}}]})", R"({"taxes":[{"percentage":1e400}]})",
      R"({"taxes":[{"percentage":-1e400}]})",
      // a wrong kind fails even when a later member of the same key would fit
      R"({"taxes":[{"name":5,"name":"x"}]})",
      // numbers outside the JSON grammar
      R"({"taxes":[{"percentage":01}]})", R"({"taxes":[{"percentage":+1}]})",
      R"({"taxes":[{"percentage":.5}]})", R"({"taxes":[{"percentage":1.}]})",
      R"({"taxes":[{"percentage":-}]})", R"({"taxes":[{"percentage":1e}]})",
      R"({"taxes":[{"percentage":1e+}]})", R"({"taxes":[{"percentage":NaN}]})",
      R"({"taxes":[{"percentage":Infinity}]})", R"({"taxes":[{"percentage":0x10}]})",
      // strings outside the JSON grammar
      "{\"taxes\":[{\"name\":\"a\tb\"}]}", "{\"taxes\":[{\"name\":\"a\nb\"}]}",
      R"({"taxes":[{"name":"\x41"}]})", R"({"taxes":[{"name":"\u12"}]})",
      R"({"taxes":[{"name":"\u12G4"}]})", R"({"taxes":[{"name":"\U0041"}]})",
      R"({"taxes":[{"name":"abc}]})", R"({"taxes":[{"name":"abc\"}]})",
      // unknown members are skipped, but must still be well formed
      R"({"colour":})", R"({"colour":[1,]})", R"({"colour":{"a"}})", R"({"colour":{"a":1,}})",
      R"({"colour":{1:2}})", R"({"colour":tru})", R"({"colour":"\q"})", R"({"colour":[}})",
      R"({"colour":-01})",
  };
  for (const char* body : cases) {
    Taxes taxes;
    // Only the status counts here; what the wrapper holds after a refusal is not laid down.
    EXPECT_FALSE(decodeJson(body, taxes)) << "body: " << body;
  }
}

TEST(DecodeJson, RejectsWrongKindsInInvoicesAndStock) {
  const char* invoiceBodies[] = {
      R"({"invoices":[{"customer":[]}]})",
      R"({"invoices":[{"customer":"Ann"}]})",
      R"({"invoices":[{"customer":{"name":1}}]})",
      R"({"invoices":[{"positions":{}}]})",
      R"({"invoices":[{"positions":[{"qty":"2"}]}]})",
      R"({"invoices":[{"positions":[{"productId":1}]}]})",
      R"({"invoices":[{"positions":[{"productAttrs":1.5}]}]})",
      R"({"invoices":[{"id":1},{"id":"2"}]})",  // a fault in a later invoice spoils them all
      R"({"invoices":[],"totalNrInvoices":1.5})",
      R"({"invoices":[],"totalNrInvoices":"1"})",
  };
  for (const char* body : invoiceBodies) {
    Invoices invoices;
    EXPECT_FALSE(decodeJson(body, invoices)) << "body: " << body;
  }
  // Numbers and strings are not converted into each other. A product id is a string even when it
  // is all digits, so the bare 4006381333931 is refused, and so is a quoted stock quantity.
  const char* stockBodies[] = {
      R"({"products":[],"totalNrProducts":"3"})",
      R"({"products":[{"id":4006381333931}]})",
      R"({"products":[{"taxid":1.5}]})",
      R"({"products":[{"attribute":"7"}]})",
      R"({"products":[{"stockqty":"100"}]})",
  };
  for (const char* body : stockBodies) {
    Stock stock;
    EXPECT_FALSE(decodeJson(body, stock)) << "body: " << body;
  }
  Discounts discounts;
  // The two bodies differ only in the quotes around 0.15, which shows that the kind of the value
  // causes the refusal.
  EXPECT_FALSE(decodeJson(R"({"discounts":[{"percentage":"0.15"}]})", discounts));
  EXPECT_TRUE(decodeJson(R"({"discounts":[{"percentage":0.15}]})", discounts));
}

TEST(DecodeJson, IntegersUseTheWholeSigned64BitRange) {
  const struct {
    // The lowest value has no positive counterpart in int64_t, so a parser that reads the digits
    // first and negates afterwards would overflow on it. "-0" is a valid integer and gives plain
    // 0.
    const char* text;
    int64_t value;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"7", 7},
      {"-3", -3},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeOneTax(std::string(R"("id":)") + c.text).ID, c.value) << c.text;
  }
}

TEST(DecodeJson, NumbersTakeTheNearestDouble) {
  // The smallest positive double is about 4.94e-324, and rounding turns at half of that, about
  // 2.47e-324. So 3e-324 goes up to denormalMin while 2e-324 goes down to zero. The huge exponent
  // after "0e" does not fit in 64 bits, yet the value is still zero and must not count as
  // overflow.
  const double denormalMin = std::numeric_limits<double>::denorm_min();
  const struct {
    std::string text;
    double value;
  } cases[] = {
      {"0", 0},
      {"0.2", 0.2},
      {"2.990000", 2.99},
      {"100", 100},
      {"-1.5", -1.5},
      {"1E+2", 100},
      {"1e-2", 0.01},
      {"5e-7", 5e-7},
      {"9223372036854775808", 9223372036854775808.0},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"5e-324", denormalMin},
      {"3e-324", denormalMin},
      {"1e-400", 0},  // too small for a double: its nearest double is zero
      {"2e-324", 0},
      {"0e99999999999999999999", 0},
      {"0." + std::string(400, '0') + "1", 0},
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeOneTax(R"("percentage":)" + c.text).Percentage, c.value) << c.text;
  }
  // Zero and minus zero compare equal, so the table above could not notice a lost sign; signbit
  // can.
  EXPECT_TRUE(std::signbit(decodeOneTax(R"("percentage":-1e-400)").Percentage));
  EXPECT_TRUE(std::signbit(decodeOneTax(R"("percentage":-0)").Percentage));

  // These round to infinity and are refused, whereas numbers that are too small become zero.
  // Digits and exponent have to be judged together: 0.001e312 is 1e309, and a one with 400 zeros
  // is too large without any exponent.
  const std::string tooLarge[] = {"1.7976931348623159e308", "1e309", "-1e309",
                                  "1" + std::string(400, '0'), "0.001e312"};
  for (const std::string& text : tooLarge) {
    Taxes taxes;
    const std::string body = R"({"taxes":[{"percentage":)" + text + "}]}";
    EXPECT_FALSE(decodeJson(body, taxes)) << text;
  }
}

TEST(DecodeJson, StringEscapesAndUtf8) {
  const struct {
    // Literals such as "\xFF" "b" are split because a hex escape swallows all hex digits after it,
    // and "b" is one.
    const char* json;
    const char* text;
  } cases[] = {
      {R"("")", ""},
      {R"("Fish & Chips")", "Fish & Chips"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u00E9\u20ac")", "A\xC3\xA9\xC3\xA9\xE2\x82\xAC"},
      {R"("\u003cb\u003e \u0026")", "<b> &"},
      {R"("\ud83c\udf70")", "\xF0\x9F\x8D\xB0"},          // a surrogate pair
      {R"("\ud83c")", "\xEF\xBF\xBD"},                     // lone high surrogate
      {R"("\ud83cx")", "\xEF\xBF\xBDx"},
      {R"("\ud83c\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\ud83c\ud83c\udf70")", "\xEF\xBF\xBD\xF0\x9F\x8D\xB0"},
      {R"("\udf70")", "\xEF\xBF\xBD"},                     // lone low surrogate
      {"\"caf\xC3\xA9 \xE2\x82\xAC\"", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"\"\x7f\"", "\x7f"},
      {"\"a\xFF" "b\"", "a\xEF\xBF\xBD" "b"},
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodedName(c.json), c.text) << "json: " << c.json;

  // Kept out of the table because a const char* would end at the zero byte. The length of 8 covers
  // "nul", the zero and "byte".
  EXPECT_EQ(decodedName(R"("nul\u0000byte")"), std::string("nul\0byte", 8));
}

TEST(DecodeJson, DeeplyNestedUnknownValueIsSkippedWithoutRecursion) {
  constexpr int kDepth = 200000;
  std::string body = R"({"colour":)";
  // Arrays and objects alternate, and the second loop runs backwards so that each closer meets its
  // opener. A depth of 4 would give [{"a":[{"a":1}]}]. With one stack frame per level, the real
  // depth could exhaust the stack.
  for (int i = 0; i < kDepth; ++i) body += i % 2 ? R"({"a":)" : "[";
  body += "1";
  for (int i = kDepth - 1; i >= 0; --i) body += i % 2 ? "}" : "]";
  // A known member after the skipped value shows that reading resumes at the right place.
  body += R"(,"taxes":[]})";
  Taxes taxes;
  DecodeStatus status = decodeJson(body, taxes);
  EXPECT_TRUE(status) << status.error;
  EXPECT_EQ(taxes.Taxes, std::vector<Tax>{});

  // None of the brackets is closed, and the brace does not fit the innermost one, so skipping has
  // to keep track of the kind of each open level.
  body = R"({"colour":)" + std::string(kDepth, '[') + "}";
  EXPECT_FALSE(decodeJson(body, taxes));
}

// A list of `count` empty objects: "{},{},...".
std::string emptyObjects(std::size_t count) {
  std::string list;
  // The first object takes two characters and the others three with their comma, so this is enough
  // for the whole list.
  list.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) list += i == 0 ? "{}" : ",{}";
  return list;
}

TEST(DecodeJson, BatchesBeyondTheRecordBudgetAreRefusedAsOverBudget) {
  const std::size_t kMax = kMaxBatchRecords;
  const std::string onePosition = R"({"positions":[{}]})";
  std::string invoicesAtTheBudget = R"({"invoices":[)";  // invoices and positions together
  // Each round costs two records, the invoice and its position, so half of kMax rounds use up the
  // budget exactly. The list stays open here; the cases either close it or add one more record
  // first.
  for (std::size_t i = 0; i < kMax / 2; ++i) invoicesAtTheBudget += (i ? "," : "") + onePosition;
  // The budget counts records as they are read, not those that are kept. In the repeated list
  // 50001 and 50000 make 100001, one too many, although the second list would replace the first.
  const struct {
    const char* name;
    std::string body;
    bool ok;
  } cases[] = {
      {"products at the budget", R"({"products":[)" + emptyObjects(kMax) + "]}", true},
      {"products past it", R"({"products":[)" + emptyObjects(kMax + 1) + "]}", false},
      {"taxes past it", R"({"taxes":[)" + emptyObjects(kMax + 1) + "]}", false},
      {"a list given twice counts twice",
       R"({"taxes":[)" + emptyObjects(kMax / 2 + 1) + R"(],"taxes":[)" +
           emptyObjects(kMax / 2) + "]}",
       false},
      {"invoices with positions at the budget", invoicesAtTheBudget + "]}", true},
      {"one more position", invoicesAtTheBudget + R"(,{}]})", false},
  };
  for (const auto& c : cases) {
    Invoices invoices;
    Stock stock;
    Taxes taxes;
    // The key found in the body picks the wrapper, and its type picks the decodeJson to call. A
    // body with any other key goes to Taxes.
    DecodeStatus status = c.body.find("invoices") != std::string::npos ? decodeJson(c.body, invoices)
                          : c.body.find("products") != std::string::npos ? decodeJson(c.body, stock)
                                                                          : decodeJson(c.body, taxes);
    EXPECT_EQ(status.ok, c.ok) << c.name << ": " << status.error;
    // overBudget sets a batch that is too large apart from a malformed one, so it has to be false
    // on success as well.
    EXPECT_EQ(status.overBudget, !c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(status.error, "more than 100000 records") << c.name;
    }
  }
  // A fault of syntax is no fault of size.
  Stock stock;
  DecodeStatus broken = decodeJson(R"({"products":[{}, x]})", stock);
  EXPECT_FALSE(broken.ok);
  EXPECT_FALSE(broken.overBudget);
}

TEST(DecodeJson, ReportsWhereTheFaultIs) {
  Taxes taxes;
  DecodeStatus status = decodeJson("{}x", taxes);
  EXPECT_FALSE(status);
  // Offsets count bytes from zero: the two braces are 0 and 1, and the stray "x" is 2.
  EXPECT_EQ(status.offset, 2u);
  EXPECT_FALSE(status.error.empty());

  status = decodeJson(R"({"taxes":[{"name":5}]})", taxes);
  EXPECT_FALSE(status);
  // Byte 18 is the digit 5, so the offset points at the value that does not fit and not at its
  // key. The message names the key.
  EXPECT_EQ(status.offset, 18u);
  EXPECT_NE(status.error.find("\"name\""), std::string::npos) << status.error;
}

TEST(JsonRoundTrip, WrittenRecordsReadBackEqual) {
  Invoice invoice;
  invoice.ID = -9;
  // U+2028, angle brackets, an ampersand, quotes, a tab and a backslash: whatever the writer
  // escapes, the reader has to turn back into the same bytes.
  invoice.Date = "\xE2\x80\xA8<date> & \"time\"\t\\";
  invoice.CostPrice = 1e-7;
  invoice.GivenCash = 1e21;
  // This neighbour of 0.3 needs all 17 significant digits; written with fewer, it would read back
  // as a different double.
  invoice.ReturnedCash = 0.30000000000000004;
  invoice.Total = 123456789012345680000.0;
  invoice.Customer = {"\x01\x1f\x7f", "\xF0\x9F\x8D\xB0", "a@b"};
  Position position;
  position.ProductID = "x";
  position.Qty = 5e-324;
  position.ProductAttrs = std::numeric_limits<int64_t>::min();
  invoice.Positions.emplace({position, Position{}});
  // Positions stays unset here, so the trip also covers an invoice without that list, next to one
  // that has it.
  Invoice listed;
  listed.ID = 2;
  Invoices written{std::vector<Invoice>{invoice, listed}, 77};

  EncodedJson json = encodeJson(written);
  ASSERT_TRUE(json.ok()) << json.error;
  Invoices read;
  DecodeStatus status = decodeJson(json.text, read);
  ASSERT_TRUE(status) << status.error;
  EXPECT_EQ(read, written) << json.text;

  Stock stock{std::vector<Product>{{"1", "Fish & Chips", "two\nlines", 2.99, 1.5, 1, 2, 100,
                                    "/", 3, "fish.png"}},
              4};
  json = encodeJson(stock);
  ASSERT_TRUE(json.ok()) << json.error;
  Stock stockRead;
  ASSERT_TRUE(decodeJson(json.text, stockRead));
  EXPECT_EQ(stockRead, stock);
}

}  // namespace
}  // namespace possum
