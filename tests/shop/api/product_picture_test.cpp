// A product's picture through PUT products/{id}/picture on both engines: stored under a name the
// server derives from the product, so pictures of one upload name never replace each other; the
// product names the file in the same journaled change; anything but a picture is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "core/files.h"
#include "shop/api/product_handlers.h"
#include "shop/upload_handler.h"
#include "support/api_call.h"
#include "support/engine_database.h"

namespace possum::shop::api {
namespace {

using testing::ApiAnswer;
using testing::Engine;
using testing::LogCapture;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The length 16 is given because the header holds zero bytes; built from the bare literal, the
// string would end at the first of them. The text after the header tells this picture's bytes from
// others.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "png-one";
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg";
const std::string kGif = "GIF89a-gif";
// Here too the length keeps the zero bytes: four for RIFF, four for the size, then WEBP and "VP8 "
// make 16.
const std::string kWebp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + "webp";

// Every test starts with two products, cake and pie, that have no picture yet, and goes through
// the API for changes; only stored() and the journal queries look behind it.
class ProductPictureTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres) SKIP_WITHOUT_POSTGRES();
    ASSERT_NO_FATAL_FAILURE(db_.open(GetParam()));
    // The uploads go to a subdirectory and not to the temporary directory itself, so a test can
    // remove them to make storing fail.
    std::filesystem::create_directory(uploads_.path() + "/up");
    // The shop is optional because it can be built only once the database is open.
    shop_.emplace(Shop{db_.database(), uploads_.file("up"), "www"});
    ASSERT_EQ(call("POST", "/api/v1/products", R"({"id":"cake","title":"Cake"})").status, 201);
    ASSERT_EQ(call("POST", "/api/v1/products", R"({"id":"pie","title":"Pie"})").status, 201);
  }

  // Without a body argument the request has none, whereas an empty string is passed on as an empty
  // body, which one of the refused cases relies on.
  ApiAnswer call(const std::string& method, const std::string& target,
                 std::optional<std::string> body = std::nullopt, const Fields& fields = {}) {
    LogCapture quiet;
    return testing::callApi(*shop_, method, target, std::move(body), fields, "mark");
  }

  // Sends the same upload name, image.png, for every product and type, so a stored name that
  // differs cannot have come from the client. The fields in `more` are added after the two
  // standard ones.
  ApiAnswer put(const std::string& id, const std::string& bytes,
                const std::string& type = "image/png", const Fields& more = {}) {
    Fields fields = {{"Content-Type", type}, {"Content-Disposition", "inline; filename=image.png"}};
    fields.insert(fields.end(), more.begin(), more.end());
    return call("PUT", "/api/v1/products/" + id + "/picture", bytes, fields);
  }

  std::string imageOf(const std::string& id) {
    const JsonValue product = call("GET", "/api/v1/products/" + id).json();
    const JsonValue* image = product.find("image");
    return image ? image->text : "<none>";
  }

  // Looks in the upload directory itself and not through the API. The result is empty when the
  // file can't be read, and the tests take that as the file not being there.
  std::optional<std::string> stored(const std::string& name) {
    return readWholeFile(shop_->uploadPath + "/" + name);
  }

  // Members are destroyed in reverse order, so the shop goes before the upload directory and the
  // database it was built on.
  testing::EngineDatabase db_;
  testing::TempDir uploads_{"pictures"};
  std::optional<Shop> shop_;
};

TEST_P(ProductPictureTest, TwoProductsKeepTwoPicturesOfOneUploadName) {
  // The suffix makes these bytes differ from the plain JPEG sample, so the check below shows that
  // it is this upload which was stored.
  const std::string pieJpeg = kJpeg + "-pie";
  const ApiAnswer cake = put("cake", kPng);
  const ApiAnswer pie = put("pie", pieJpeg, "image/jpeg");
  ASSERT_EQ(cake.status, 200) << cake.body;
  ASSERT_EQ(pie.status, 200) << pie.body;
  EXPECT_EQ(imageOf("cake"), productPictureName("cake", "png"));
  EXPECT_EQ(imageOf("pie"), productPictureName("pie", "jpg"));
  EXPECT_EQ(stored(imageOf("cake")), kPng);
  EXPECT_EQ(stored(imageOf("pie")), pieJpeg);
  // Nothing may be stored under the name the client sent.
  EXPECT_FALSE(stored("image.png"));

  // Answered as GET answers the product, its new tag included.
  const ApiAnswer shown = call("GET", "/api/v1/products/cake");
  EXPECT_EQ(cake.body, shown.body);
  // header() returns a pointer, so the test has to stop here if the tag is missing, before the
  // next line dereferences it.
  ASSERT_NE(cake.header("ETag"), nullptr);
  EXPECT_EQ(*cake.header("ETag"), *shown.header("ETag"));
  EXPECT_EQ(*cake.header("Content-Type"), "application/json");
}

TEST_P(ProductPictureTest, NamesAreSafeAndDistinctWhateverTheIdHolds) {
  const std::string longId(300, 'x');
  // The ids are chosen to collide or break if a name were made by simple clean-up: "a/b" and "a b"
  // differ in one replaced character, "A" and "a" only in case, and the two long ones only after
  // 300 characters, so cutting them short would make them equal. The explicit length 4 keeps the
  // zero byte in the last one.
  const std::string ids[] = {"a/b", "../up", "a b", ".possum-unfinished-uploads", "ä", "A", "a",
                             longId, longId + "y", std::string("nul\0", 4)};
  std::set<std::string> names;
  for (const std::string& id : ids) {
    const std::string name = productPictureName(id, "png");
    // insert() reports false in `second` when an earlier id already gave this name.
    EXPECT_TRUE(names.insert(name).second) << "id: " << id;
    // Common file systems take at most 255 bytes in a file name, and the long ids alone have 300
    // or more.
    EXPECT_LE(name.size(), 255u) << "id: " << id;
    // With capitals excluded, names also stay distinct where the file system ignores case; with
    // the slash excluded, a name can't point into another directory.
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-."), std::string::npos)
        << "id: " << id << " name: " << name;
    // The name must also come back unchanged from the path under which uploads are addressed.
    EXPECT_EQ(storedUploadName("/upload/" + name), name);
  }
  ASSERT_EQ(call("POST", "/api/v1/products", R"({"id":"a b","title":"Odd"})").status, 201);
  ASSERT_EQ(put("a b", kGif, "image/gif").status, 200);
  EXPECT_EQ(stored(productPictureName("a b", "gif")), kGif);
}

TEST_P(ProductPictureTest, EachTypeIsStoredUnderItsExtensionAndReplacesTheLast) {
  // The GIF case shows that the type is matched without regard to case and that a parameter after
  // the semicolon is ignored.
  const struct { std::string type, bytes, extension; } cases[] = {
      {"image/png", kPng, "png"},
      {"image/jpeg", kJpeg, "jpg"},
      {"Image/GIF; charset=x", kGif, "gif"},
      {"image/webp", kWebp, "webp"},
  };
  std::string before;
  for (const auto& c : cases) {
    const ApiAnswer answer = put("cake", c.bytes, c.type);
    ASSERT_EQ(answer.status, 200) << c.type << ": " << answer.body;
    const std::string name = productPictureName("cake", c.extension);
    EXPECT_EQ(imageOf("cake"), name) << c.type;
    EXPECT_EQ(stored(name), c.bytes) << c.type;
    // The first round has no earlier picture. From then on the extension changes each time, so the
    // old file has another name and must be removed, not just overwritten.
    if (!before.empty()) {
      EXPECT_FALSE(stored(before)) << "left behind: " << before;
    }
    before = name;
  }
  // A second WebP gets the same name as the first, so the new bytes must take its place; removing
  // the "old" file here would remove the picture just stored.
  EXPECT_EQ(put("cake", kWebp + "2", "image/webp").status, 200);
  EXPECT_EQ(stored(before), kWebp + "2");
}

TEST_P(ProductPictureTest, RefusesWhatIsNoPictureAndChangesNothing) {
  ASSERT_EQ(put("cake", kPng).status, 200);
  // The tag is taken after the first picture is in place, so any change a refused request made to
  // the product would show as a different tag.
  const std::string tag = *call("GET", "/api/v1/products/cake").header("ETag");
  // The field named in the answer depends on what is wrong: "body" when the type is accepted but
  // the bytes don't fit it, as with a JPEG sent as image/png, and "Content-Type" when the type
  // itself is not accepted, even with real PNG bytes.
  const struct { std::string type, bytes, field; } cases[] = {
      {"image/png", "<html><script>alert(1)</script>", "body"},
      {"image/png", kJpeg, "body"},
      {"image/png", "", "body"},
      {"image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg'/>", "Content-Type"},
      {"application/octet-stream", kPng, "Content-Type"},
      {"", kPng, "Content-Type"},
  };
  for (const auto& c : cases) {
    const ApiAnswer answer = put("cake", c.bytes, c.type);
    EXPECT_EQ(answer.status, 400) << c.type << ": " << c.bytes;
    const JsonValue error = answer.json();
    const JsonValue* field = error.find("field");
    EXPECT_EQ(field ? field->text : "<none>", c.field) << c.type << ": " << c.bytes;
  }
  EXPECT_EQ(*call("GET", "/api/v1/products/cake").header("ETag"), tag);
  EXPECT_EQ(stored(productPictureName("cake", "png")), kPng);

  // An unknown product gets 404, and its picture must not be left in the upload directory either.
  EXPECT_EQ(put("none", kPng).status, 404);
  EXPECT_FALSE(stored(productPictureName("none", "png")));
  // A GIF is sent so that a wrongly accepted upload would show: the image name would then end in
  // gif and not png.
  EXPECT_EQ(put("cake", kGif, "image/gif", {{"If-Match", "\"stale\""}}).status, 412);
  EXPECT_EQ(imageOf("cake"), productPictureName("cake", "png"));
  // The tag read at the start still matches, as none of the refused requests changed the product.
  EXPECT_EQ(put("cake", kGif, "image/gif", {{"If-Match", tag}}).status, 200);
}

TEST_P(ProductPictureTest, JournalsTheChangeOfTheImageField) {
  ASSERT_EQ(put("cake", kPng).status, 200);
  // Takes the entry with the highest id, so the upload has to be the last journaled change before
  // this query.
  const std::string change = db_.value("SELECT change FROM journal ORDER BY id DESC LIMIT 1");
  JsonValue entry;
  ASSERT_TRUE(parseJson(change, entry)) << change;
  EXPECT_EQ(entry.find("product")->text, "cake");
  const JsonValue* image = entry.find("changed")->find("image");
  ASSERT_NE(image, nullptr) << change;
  // The cake was created without a picture, so the old value is empty.
  EXPECT_EQ(image->find("old")->text, "");
  EXPECT_EQ(image->find("new")->text, productPictureName("cake", "png"));
  // The route is journaled as its pattern with {id}; the product itself is named in the change.
  EXPECT_EQ(db_.value("SELECT route FROM journal ORDER BY id DESC LIMIT 1"),
            "PUT /api/v1/products/{id}/picture");
}

TEST_P(ProductPictureTest, AFailedStoreLeavesTheProductAsItWas) {
  // With the directory gone the file can't be written, which makes the store fail after a request
  // that is otherwise valid.
  std::filesystem::remove_all(shop_->uploadPath);
  const ApiAnswer answer = put("cake", kPng);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, "");
  EXPECT_EQ(imageOf("cake"), "");
}

INSTANTIATE_TEST_SUITE_P(BothEngines, ProductPictureTest,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         testing::engineName);

}  // namespace
}  // namespace possum::shop::api
