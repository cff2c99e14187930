/*
 * Pins the exact text the JSON writer produces, first for single numbers, then for single strings,
 * then for whole records passed to encodeJson. Two small helpers start from an empty string, so a
 * result is just what one append call added. Fixed tables hold the edge cases, while seeded random
 * loops check numbers by reading them back and by comparing them with a slow search for the
 * shortest decimals. The record tests compare complete texts, so a renamed key, a changed order or
 * a left-out field fails them. The last test requires that a number JSON can't express yields an
 * error and no text.
 */
#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace possum {
namespace {

// The check is EXPECT and not ASSERT because the fatal form returns without a value, which a
// function returning a string can't do. A refused value is reported here and the caller goes on
// with an empty text.
std::string numberText(double value) {
  std::string out;
  EXPECT_TRUE(appendJsonNumber(out, value)) << value;
  return out;
}

// The result includes the quotes that the writer puts around the text, so expected values must
// carry them too.
std::string asJsonString(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

TEST(JsonNumber, ShortestFormPlainInsideTheMiddleRangeExponentOutside) {
  // The table brackets both points where the form changes: 1e-6 is still plain and 9.99e-7 is not,
  // 999999999999999900000 is still plain and 1e21 is not. Exponents carry a sign and no leading
  // zeros, and zero keeps its minus. The last value, 2^53 + 1, has no double of its own, so the
  // literal already becomes 9007199254740992 before the writer sees it.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {100, "100"},
      {1.0, "1"},
      {2.99, "2.99"},
      {0.2, "0.2"},
      {0.15, "0.15"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {12345678.9, "12345678.9"},
      {0.000025, "0.000025"},
      {1e-6, "0.000001"},
      {9.99e-7, "9.99e-7"},
      {0.0000005, "5e-7"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {1.5e-9, "1.5e-9"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      // Shortest digits padded with zeros, not the exact binary value 123456789012345683968.
      {1.2345678901234568e20, "123456789012345680000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1e100, "1e+100"},
      {1.5e300, "1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const auto& c : cases) EXPECT_EQ(numberText(c.value), c.text) << "value: " << c.value;
}

TEST(JsonNumber, NotFiniteHasNoFormAndAppendsNothing) {
  for (double value : {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
    // Starting with some text shows both a partial append and a buffer cleared on failure; an
    // empty string would hide the second.
    std::string out = "kept";
    EXPECT_FALSE(appendJsonNumber(out, value)) << value;
    EXPECT_EQ(out, "kept") << value;
  }
}

TEST(JsonNumber, EveryFiniteDoubleReadsBackExactly) {
  // The seed is fixed, and the standard defines this generator's output, so a failing value comes
  // up again on the next run.
  std::mt19937_64 random(20240601);
  int checked = 0;
  for (int i = 0; i < 200000; ++i) {
    // Random bits rather than random amounts reach all exponents, subnormal numbers and both signs
    // about evenly.
    const double value = std::bit_cast<double>(random());
    // NaN and the infinities share one of 2048 exponent patterns, so about 100 of the 200000 draws
    // are skipped here.
    if (!std::isfinite(value)) continue;
    const std::string text = numberText(value);
    double back = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(result.ec, std::errc()) << text;
    // The whole text must be consumed; otherwise a number followed by stray characters would pass.
    ASSERT_EQ(result.ptr, text.data() + text.size()) << text;
    // Comparing bits and not values tells -0.0 from 0, which == treats as equal.
    ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(value)) << text;
    ++checked;
  }
  // Guards against a loop that skips nearly everything and so passes without having tested much.
  EXPECT_GT(checked, 190000);
}

// The shortest plain form found the slow way: the fewest decimals that read back exactly.
std::string fewestDecimals(double value) {
  // Counting up makes the first match the shortest. For 2.99 the tries are "3", "3.0" and "2.99",
  // and only the third reads back as the same double.
  for (int decimals = 0; decimals <= 17; ++decimals) {
    // The amounts passed in lie below 1e9, so the longest text is a sign, ten digits after
    // rounding up, a point and 17 decimals: 29 characters.
    char text[64];
    auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    double back = 0;
    std::from_chars(text, written.ptr, back);
    if (back == value) return std::string(text, written.ptr);
  }
  // No number is written this way, so a value that needs more than 17 decimals fails the caller's
  // comparison instead of matching by chance.
  return "none";
}

// Amounts come from the database as text with six decimals: prices, rates, quantities.
TEST(JsonNumber, AmountsOfUpToSixDecimalsTakeTheirShortestPlainForm) {
  std::mt19937_64 random(20261215);
  for (int i = 0; i < 300000; ++i) {
    const int decimals = static_cast<int>(random() % 7);
    const double scale = std::pow(10.0, decimals);
    // With two decimals the scale is 100 and units of 299 give 2.99. Units stay below 1e15, under
    // 2^53, so they convert to double without loss and the division is the only rounding: the
    // result is the double nearest to the decimal, as if it had been read from text.
    const auto units = static_cast<int64_t>(random() % static_cast<uint64_t>(1e9 * scale));
    const double value = (random() % 2 ? -1.0 : 1.0) * static_cast<double>(units) / scale;
    // Skips -0.0 as well, since it compares equal to 0; both zeros stand in the table of the first
    // number test.
    if (value == 0) continue;
    ASSERT_EQ(numberText(value), fewestDecimals(value)) << units << " / 10^" << decimals;
  }
  // Values the loop above can't or hardly ever produce: seven decimals, the smallest plain number
  // 0.000001, and a product whose rounding error shows in its sixteenth decimal.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.000001, "0.000001"},   {0.0000015, "0.0000015"}, {999999999.999999, "999999999.999999"},
      {1e9 + 0.5, "1000000000.5"}, {19.99, "19.99"},   {-0.07, "-0.07"},
      {1.1 * 3, "3.3000000000000003"}, {2.5e-6, "0.0000025"},
  };
  for (const auto& c : cases) EXPECT_EQ(numberText(c.value), c.text) << "value: " << c.value;
}

TEST(JsonString, EscapesWhatJsonAndHtmlNeedAndPassesTheRest) {
  using namespace std::string_literals;
  const struct {
    // A std::string and not a C string, because one input holds a zero byte in its middle, where a
    // C string would end.
    std::string in;
    const char* out;
  } cases[] = {
      {"", R"("")"},
      {"Cake", R"("Cake")"},
      {"Fish & Chips", R"("Fish \u0026 Chips")"},
      {"<b>", R"("\u003cb\u003e")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(C:\shop)", R"("C:\\shop")"},
      {"a/b", R"("a/b")"},
      {"line1\nline2", R"("line1\nline2")"},
      {"\r\t", R"("\r\t")"},
      {"\b\f", R"("\u0008\u000c")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"nul\0byte"s, R"("nul\u0000byte")"},
      {"\x7f", "\"\x7f\""},
      {"100%", R"("100%")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},                   // é
      {"\xE2\x82\xAC 5", "\"\xE2\x82\xAC 5\""},             // €
      {"\xF0\x9F\x8D\xB0", "\"\xF0\x9F\x8D\xB0\""},         // U+1F370, four bytes
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9", R"("a\u2028b\u2029")"},
      {"\xE2\x80\xAA", "\"\xE2\x80\xAA\""},                 // U+202A is not a line end
      {"\xFF", R"("\ufffd")"},
      {"x\x80y", R"("x\ufffdy")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},                    // cut short
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                    // overlong '/'
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},          // a surrogate in UTF-8 form
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(asJsonString(c.in), c.out) << "input: " << c.in;
}

// Long texts are scanned many bytes at a time: every byte that needs care must be found
// wherever it stands, and the escaping must be the same as in a short text.
TEST(JsonString, LongTextsEscapeLikeShortOnesAtEveryPosition) {
  using namespace std::string_literals;
  // The zero byte needs the s suffix; as a plain literal it would turn into an empty string. Some
  // entries, such as 0x7f, é and the blank, must come through unchanged, which catches a scan that
  // escapes too much.
  const std::string specials[] = {"\"", "\\", "<", ">", "&", "\n", "\x01", "\x1f", "\0"s,
                                  "\x7f", "\xC3\xA9", "\xE2\x80\xA8", "\xFF", " "};
  for (const std::string& special : specials) {
    const std::string inner = asJsonString(special).substr(1);  // the escaped form and '"'
    // Moving the special text through 41 offsets puts it on both sides of every 8, 16 and 32 byte
    // boundary in that range, so the test doesn't depend on the width of the scan.
    for (size_t before = 0; before <= 40; ++before) {
      const std::string prefix(before, 'a' + static_cast<char>(before % 26));
      // These 32 characters keep the special text away from the end, so it isn't met only by
      // whatever handles the last few bytes.
      const std::string suffix = "0123456789abcdefghijklmnopqrstuv";
      EXPECT_EQ(asJsonString(prefix + special + suffix),
                "\"" + prefix + inner.substr(0, inner.size() - 1) + suffix + "\"")
          << "byte " << static_cast<int>(static_cast<unsigned char>(special[0])) << " after "
          << before;
    }
  }
}

// The numbers all differ, so two fields swapped in the writer change the text. The line break in
// the description shows that strings inside a record are escaped too.
Product fullProduct() {
  Product p;
  p.ID = "4006381333931";
  p.Title = "Cake";
  p.Description = "Chocolate\ncake";
  p.Price = 2.99;
  p.Costprice = 1.5;
  p.Tax = 1;
  p.Discount = -2;
  p.StockQty = 100;
  p.Category = "/Sweets";
  p.Attribute = 7;
  p.Image = "cake.png";
  return p;
}

TEST(EncodeJson, ProductHasEveryKeyInDeclarationOrder) {
  Stock stock;
  stock.Products.emplace({fullProduct()});
  // Differs from the one product in the list, which shows that the total is written from its own
  // field and not counted from the list.
  stock.TotalNrProducts = 12;
  EncodedJson json = encodeJson(stock);
  ASSERT_TRUE(json.ok()) << json.error;
  EXPECT_EQ(json.text,
            R"({"products":[{"id":"4006381333931","title":"Cake","description":"Chocolate\ncake",)"
            R"("price":2.99,"costprice":1.5,"taxid":1,"discountid":-2,"stockqty":100,)"
            R"("category":"/Sweets","attribute":7,"image":"cake.png"}],"totalNrProducts":12})");
}

TEST(EncodeJson, ZeroRecordsStillWriteEveryKey) {
  Stock stock;
  // Here emplace(1) builds a vector of one default product, not a product from the value 1.
  stock.Products.emplace(1);
  EncodedJson json = encodeJson(stock);
  ASSERT_TRUE(json.ok()) << json.error;
  EXPECT_EQ(json.text,
            R"({"products":[{"id":"","title":"","description":"","price":0,"costprice":0,)"
            R"("taxid":0,"discountid":0,"stockqty":0,"category":"","attribute":0,"image":""}],)"
            R"("totalNrProducts":0})");
}

TEST(EncodeJson, EmptyListIsAnArrayAbsentListIsNull) {
  // The lists are optionals: one holding an empty vector writes [], one holding nothing writes
  // null. The two must not be merged, since a reader of the JSON sees different types.
  const struct {
    EncodedJson json;
    const char* text;
  } cases[] = {
      {encodeJson(Stock{std::vector<Product>{}, 0}), R"({"products":[],"totalNrProducts":0})"},
      {encodeJson(Stock{}), R"({"products":null,"totalNrProducts":0})"},
      {encodeJson(Invoices{std::vector<Invoice>{}, 0}), R"({"invoices":[],"totalNrInvoices":0})"},
      {encodeJson(Invoices{}), R"({"invoices":null,"totalNrInvoices":0})"},
      {encodeJson(Taxes{std::vector<Tax>{}}), R"({"taxes":[]})"},
      {encodeJson(Taxes{}), R"({"taxes":null})"},
      {encodeJson(Discounts{std::vector<Discount>{}}), R"({"discounts":[]})"},
      {encodeJson(Discounts{}), R"({"discounts":null})"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.json.ok()) << c.text;
    EXPECT_EQ(c.json.text, c.text);
  }
}

TEST(EncodeJson, TaxesAndDiscountsOfTheExampleData) {
  Taxes taxes{std::vector<Tax>{{0, "VAT 20", 0.2}}};
  // Reading text without asking ok() still catches a failure, because a failed encoding leaves the
  // text empty. The percentage is written as the stored fraction, 0.2 and not 20.
  EXPECT_EQ(encodeJson(taxes).text, R"({"taxes":[{"id":0,"name":"VAT 20","percentage":0.2}]})");
  Discounts discounts{std::vector<Discount>{{0, "Summer Sale 15", 0.15}, {3, "50%", 0.5}}};
  EXPECT_EQ(encodeJson(discounts).text,
            R"({"discounts":[{"id":0,"name":"Summer Sale 15","percentage":0.15},)"
            R"({"id":3,"name":"50%","percentage":0.5}]})");
}

TEST(EncodeJson, StatisticWritesAllFourCounts) {
  EXPECT_EQ(encodeJson(Statistic{4, 0, 1, 1}).text,
            R"({"nrOfProducts":4,"nrOfInvoices":0,"nrOfTaxes":1,"nrOfDiscounts":1})");
  EXPECT_EQ(encodeJson(Statistic{}).text,
            R"({"nrOfProducts":0,"nrOfInvoices":0,"nrOfTaxes":0,"nrOfDiscounts":0})");
  // Both limits need all 19 digits. Sent through the double form, the maximum would come out as
  // 9223372036854776000, so counts must be written as integers.
  const Statistic extremes{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
                           -1, 10};
  EXPECT_EQ(encodeJson(extremes).text,
            R"({"nrOfProducts":9223372036854775807,"nrOfInvoices":-9223372036854775808,)"
            R"("nrOfTaxes":-1,"nrOfDiscounts":10})");
}

TEST(EncodeJson, InvoiceNestsItsCustomerAndPositions) {
  Invoice invoice;
  invoice.ID = 42;
  invoice.Date = "2024-06-01 12:30";
  invoice.CheckoutStatus = "paid";
  invoice.CheckoutType = "cash";
  invoice.CostPrice = 1.5;
  invoice.Discount = 0.1;
  invoice.GivenCash = 10;
  invoice.ReturnedCash = 4.02;
  invoice.Total = 5.98;
  invoice.Tax = 1;
  invoice.Table = "T1";
  invoice.Customer = {"Ann", "Main St 1", "ann@example.org"};
  Position position;
  position.ProductID = "1";
  position.ProductName = "Cake";
  position.CostPrice = 0.75;
  position.PosTitle = "Cake x2";
  position.Discount = 0;
  position.Qty = 2;
  position.Tax = 0.5;
  position.Subtotal = 5.48;
  position.Total = 5.98;
  position.OrderComment = "no cream";
  position.TaxIdent = "0";
  position.ProductAttrs = 3;
  invoice.Positions.emplace({position});
  Invoice listed = invoice;  // as the listing reads it back: no positions
  listed.ID = 43;
  // An emptied optional, not an empty vector, hence null in the expected text.
  listed.Positions.reset();

  Invoices invoices{std::vector<Invoice>{invoice, listed}, 2};
  EncodedJson json = encodeJson(invoices);
  ASSERT_TRUE(json.ok()) << json.error;
  // All that stands between the id and the positions. Both invoices share it because the second is
  // a copy that differs only in those two fields.
  const std::string head =
      R"("date":"2024-06-01 12:30","checkoutStatus":"paid","checkoutType":"cash",)"
      R"("costPrice":1.5,"discount":0.1,"givenCash":10,"returnedCash":4.02,"total":5.98,)"
      R"("tax":1,"table":"T1","customer":{"name":"Ann","address":"Main St 1",)"
      R"("email":"ann@example.org"},)";
  EXPECT_EQ(json.text,
            R"({"invoices":[{"id":42,)" + head +
                R"("positions":[{"productId":"1","productName":"Cake","costPrice":0.75,)"
                R"("posTitle":"Cake x2","discount":0,"qty":2,"tax":0.5,"subtotal":5.48,)"
                R"("total":5.98,"ordercomment":"no cream","taxIdent":"0","productAttrs":3}]},)"
                R"({"id":43,)" + head + R"("positions":null}],"totalNrInvoices":2})");
}

TEST(EncodeJson, NonFiniteNumberAnywhereFailsWithoutText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();

  // Only the second product is broken, so the failure comes after the first could already be
  // written, and the text must still end up empty.
  Stock stock{std::vector<Product>{fullProduct(), fullProduct()}, 2};
  (*stock.Products)[1].Price = inf;
  EncodedJson json = encodeJson(stock);
  EXPECT_FALSE(json.ok());
  EXPECT_TRUE(json.text.empty());
  // The quotes belong to the search: without them an error that names "costprice" would match as
  // well.
  EXPECT_NE(json.error.find("\"price\""), std::string::npos) << json.error;

  // One default invoice with one default position puts the bad number two lists deep, so the error
  // has to come up through both.
  Invoices invoices{std::vector<Invoice>(1), 1};
  (*invoices.Invoices)[0].Positions.emplace(1);
  (*(*invoices.Invoices)[0].Positions)[0].Qty = nan;
  json = encodeJson(invoices);
  EXPECT_FALSE(json.ok());
  EXPECT_TRUE(json.text.empty());
  EXPECT_NE(json.error.find("\"qty\""), std::string::npos) << json.error;

  Discounts discounts{std::vector<Discount>{{1, "x", -inf}}};
  json = encodeJson(discounts);
  EXPECT_FALSE(json.ok());
  EXPECT_TRUE(json.text.empty());
}

}  // namespace
}  // namespace possum
