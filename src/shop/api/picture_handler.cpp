// A product's picture through the shop API: PUT products/{id}/picture.
//
// The file's name comes from the product, never from the client: phones send every photo as
// "image.png", and a name taken from the upload would let one product's picture replace
// another's. The picture is written whole and durably before the product names it, inside the
// product's change, so two uploads for one product leave the file and the field agreeing.
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/log.h"
#include "core/system_error.h"
#include "database/product_record.h"
#include "http/sniff.h"
#include "shop/api/api_answer.h"
#include "shop/api/product_handlers.h"
#include "shop/upload_handler.h"

namespace possum::shop::api {
namespace {

struct PictureType {
  std::string_view mediaType;
  std::string_view extension;
};

constexpr std::array<PictureType, 4> kPictureTypes = {{
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/gif", "gif"},
    {"image/webp", "webp"},
}};

// Ids up to this many bytes are written out in hex; twice as many characters plus the rest of
// the name stay well within the 255 bytes a file name may have.
constexpr size_t kLongestHexId = 100;

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, const unsigned char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
}

// The media type of a Content-Type value, lower case, without parameters or blanks.
std::string mediaTypeOf(std::string_view field) {
  field = field.substr(0, field.find(';'));
  std::string type;
  for (char c : field) {
    if (c == ' ' || c == '\t') continue;
    type += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return type;
}

const PictureType* pictureTypeOf(std::string_view mediaType) {
  for (const PictureType& type : kPictureTypes) {
    if (type.mediaType == mediaType) return &type;
  }
  return nullptr;
}

// Reads the picture and its type from the request; nullptr after answering 400.
const PictureType* readPicture(Call& call, std::string_view& bytes) {
  const std::string* field = call.request.headers.find("Content-Type");
  const PictureType* type = field ? pictureTypeOf(mediaTypeOf(*field)) : nullptr;
  if (type == nullptr) {
    answerError(call.response, 400,
                "Content-Type must be image/png, image/jpeg, image/gif or image/webp",
                "Content-Type");
    return nullptr;
  }
  const http::BodyResult& body = call.request.readBody();
  if (!body.ok) {
    answerError(call.response, 400, "the body could not be read: " + body.error, "body");
    return nullptr;
  }
  // The bytes must be the image the type says: what is stored is served to every browser of
  // the shop, and a page or a script under a picture's name has no place there.
  if (http::sniffContentType(body.body) != type->mediaType) {
    answerError(call.response, 400, "the body is no " + std::string(type->mediaType) + " picture",
                "body");
    return nullptr;
  }
  bytes = body.body;
  return type;
}

// Removes the product's earlier picture when a picture of another type replaced it: the old
// name is then one this route derived for the same product and nothing names it any more.
void removeReplacedPicture(const Call& call, const std::string& id, const std::string& before,
                           const std::string& now) {
  if (before == now) return;
  for (const PictureType& type : kPictureTypes) {
    if (before != productPictureName(id, type.extension)) continue;
    const std::string path = call.shop.uploadPath + "/" + before;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      log("Remove picture error ", systemError("remove", path, errno));
    }
    return;
  }
}

}  // namespace

std::string productPictureName(std::string_view id, std::string_view extension) {
  std::string name = "product-";
  if (id.size() <= kLongestHexId) {
    appendHex(name, reinterpret_cast<const unsigned char*>(id.data()), id.size());
  } else {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(id.data(), id.size(), digest, &size, EVP_sha256(), nullptr);
    name += "sha256-";
    appendHex(name, digest, size);
  }
  name += '.';
  name += extension;
  return name;
}

void storeProductPicture(Call& call) {
  std::string_view bytes;
  const PictureType* type = readPicture(call, bytes);
  if (type == nullptr) return;
  std::optional<std::string> ifMatch;
  if (const std::string* field = call.request.headers.find("If-Match")) ifMatch = *field;

  Session session = call.shop.database.write();
  StoredProduct before;
  if (!beginChangeOf(call, session, call.params[0], ifMatch, before)) return;
  StoredProduct after = before;
  after.image = productPictureName(before.id, type->extension);
  if (!storeUploadFile(call.shop, after.image, bytes)) {
    rollbackProductChange(session);
    answerDatabaseFailure(call);
    return;
  }
  if (!updateStoredProduct(session, after)) {
    rollbackProductChange(session);
    answerDatabaseFailure(call);
    return;
  }
  JsonBuilder change;
  change.beginObject().key("product").string(after.id);
  change.key("changed").beginObject().key("image").beginObject();
  change.key("old").string(before.image).key("new").string(after.image);
  change.endObject().endObject();
  change.key("picture").beginObject();
  change.key("type")
      .string(type->mediaType)
      .key("bytes")
      .integer(static_cast<int64_t>(bytes.size()));
  change.endObject().endObject();
  if (!finishChange(call, session, change)) return;
  removeReplacedPicture(call, after.id, before.image, after.image);
  answerProduct(call, 200, after);
}

}  // namespace possum::shop::api
