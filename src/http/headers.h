// Header fields of a request or a response: names compared without regard to letter case,
// order kept, several fields of one name allowed.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace possum::http {

bool equalsIgnoreCase(std::string_view a, std::string_view b);

// "content-type" -> "Content-Type", "www-authenticate" -> "Www-Authenticate". A name holding a
// byte that is not a token character is returned unchanged.
std::string canonicalHeaderName(std::string_view name);

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The value of the first field of that name, or nullptr.
  const std::string* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Replaces every field of that name by one field.
  void set(std::string name, std::string value);
  void add(std::string name, std::string value);
  void remove(std::string_view name);
  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

}  // namespace possum::http
