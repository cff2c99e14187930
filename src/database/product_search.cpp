#include "database/product_search.h"

#include <charconv>
#include <type_traits>
#include <variant>

#include "core/log.h"
#include "database/engine.h"
#include "database/micros_sql.h"

namespace possum {
namespace {

// Text shorter than a trigram cannot use the trigram index; it is looked for row by row.
constexpr std::size_t kTrigram = 3;

// How many products, in the order of the listing, a search reads first for its page before it
// asks the text index. A text found in many products fills its page within them at once, where
// the index would hand over every product that holds it; a text too rare for that is found in
// fewer products than this would take, and the index hands over only those.
constexpr int64_t kSearchWalk = 1000;

bool ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// A LIKE pattern that finds `text` anywhere, with its own %, _ and \ taken literally.
std::string containsPattern(std::string_view text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

// An FTS5 phrase of the whole text: with the trigram tokenizer, the rows that hold it in one
// column.
std::string phraseOf(std::string_view text) {
  std::string phrase = "\"";
  for (char c : text) {
    if (c == '"') phrase += '"';
    phrase += c;
  }
  return phrase + "\"";
}

struct SearchSql {
  const char* title;
  const char* price;
  const char* stock;
  const char* id;
  const char* category;  // as the category index has it, so that an equality goes through it
  const char* reorderLevel;
  const char* like;
  const char* fromProducts;
  const char* fromSettings;
  const char* categories;
};

constexpr SearchSql kSqliteSql{
    "p.title",
    POSSUM_SQLITE_MICROS("p.price"),
    POSSUM_SQLITE_MICROS("p.stockqty"),
    "p.id",
    "p.category",
    POSSUM_SQLITE_MICROS("s.reorderLevel"),
    "LIKE",
    " FROM products p LEFT JOIN product_settings s ON s.id = p.id WHERE true",
    // CROSS JOIN: SQLite keeps the tables in this order.
    " FROM product_low l CROSS JOIN product_settings s CROSS JOIN products p "
    "WHERE s.id = l.id AND p.id = l.id",
    "WITH RECURSIVE c(name) AS (SELECT (SELECT category FROM products WHERE category IS NOT "
    "NULL ORDER BY category LIMIT 1) UNION ALL SELECT (SELECT category FROM products WHERE "
    "category > c.name ORDER BY category LIMIT 1) FROM c WHERE c.name IS NOT NULL) "
    "SELECT name FROM c WHERE name IS NOT NULL",
};

// Texts compare by their bytes, as on SQLite, whatever the database's collation.
constexpr SearchSql kPostgresSql{
    "p.title COLLATE \"C\"",
    POSSUM_POSTGRES_MICROS("p.price"),
    POSSUM_POSTGRES_MICROS("p.stockqty"),
    "p.id COLLATE \"C\"",
    "p.category COLLATE \"C\"",
    POSSUM_POSTGRES_MICROS("s.reorderLevel"),
    "ILIKE",
    " FROM products p LEFT JOIN product_settings s ON s.id = p.id WHERE true",
    " FROM product_low l JOIN product_settings s ON s.id = l.id JOIN products p ON p.id = l.id "
    "WHERE true",
    "WITH RECURSIVE c(name) AS (SELECT (SELECT category FROM products WHERE category IS NOT "
    "NULL ORDER BY category COLLATE \"C\" LIMIT 1) UNION ALL SELECT (SELECT category FROM "
    "products WHERE category COLLATE \"C\" > c.name ORDER BY category COLLATE \"C\" LIMIT 1) "
    "FROM c WHERE c.name IS NOT NULL) SELECT name FROM c WHERE name IS NOT NULL",
};

using Value = std::variant<std::string, int64_t>;

// Whether the page of `query` is looked for first among the first kSearchWalk products of the
// listing, each compared with LIKE: on SQLite, where the text index would be asked otherwise
// and LIKE reads as it does (LIKE folds the case of ASCII letters only, so the text must be
// ASCII). PostgreSQL's planner weighs the trigram indexes against the listing's own order by
// itself and reads a text that many products hold in that order; low stock reads the products
// kept as low, not the listing.
template <typename Connection>
bool walksFirst(const ProductQuery& query) {
  if constexpr (std::is_same_v<Connection, PgDb>) {
    return false;
  } else {
    return !query.text.empty() && query.stock != StockState::kLow &&
           characters(query.text) >= kTrigram && ascii(query.text);
  }
}

// The query of one page, with its parameters in order. With `walk`, the query reads only the
// first `walk` products of the listing and compares the text with each.
template <typename Connection>
std::string pageSql(const ProductQuery& query, std::vector<Value>& values, int64_t walk = 0) {
  constexpr bool postgres = std::is_same_v<Connection, PgDb>;
  const SearchSql& sql = forEngine<Connection>(kSqliteSql, kPostgresSql);
  const auto param = [&](Value value) {
    values.push_back(std::move(value));
    std::string placeholder(postgres ? "$" : "?");
    placeholder += std::to_string(values.size());
    return placeholder;
  };
  const char* key = query.order == ProductOrder::kTitle   ? sql.title
                    : query.order == ProductOrder::kPrice ? sql.price
                                                          : sql.stock;
  std::string text = "SELECT " POSSUM_STORED_PRODUCT_COLUMNS ", ";
  text += key;
  if (walk > 0)
    text += " AS sortKey, p.id AS walkId, p.title AS walkTitle, p.description AS walkText";
  // Low stock: the products kept as low (shop_api_tables.cpp) are read, few as they are,
  // rather than every product in the order of the listing.
  text += query.stock == StockState::kLow ? sql.fromSettings : sql.fromProducts;
  std::string walkPattern;
  if (!query.text.empty() && walk > 0) {
    walkPattern = param(containsPattern(query.text));
  } else if (!query.text.empty()) {
    if (!postgres && characters(query.text) >= kTrigram) {
      text +=
          " AND p.id IN (SELECT r.id FROM product_text t JOIN product_text_rows r ON "
          "r.doc = t.rowid WHERE product_text MATCH " +
          param(phraseOf(query.text)) + ")";
    } else {
      const std::string pattern = param(containsPattern(query.text));
      const auto contains = [&](const char* column) {
        return std::string(column) + " " + sql.like + " " + pattern + " ESCAPE '\\'";
      };
      text += " AND (" + contains("p.id") + " OR " + contains("p.title") + " OR " +
              contains("p.description") + ")";
    }
  }
  if (query.category) text += std::string(" AND ") + sql.category + " = " + param(*query.category);
  if (query.stock == StockState::kLow) {
    text += " AND s.counted = 1 AND s.reorderLevel IS NOT NULL AND ";
    text += sql.stock;
    text += " <= ";
    text += sql.reorderLevel;
  } else if (query.stock == StockState::kNegative) {
    text += " AND coalesce(s.counted, 1) = 1 AND ";
    text += sql.stock;
    text += " < 0";
  }
  const char* direction = query.descending ? " DESC" : "";
  if (query.afterKey) {
    Value after = *query.afterKey;
    int64_t amount = 0;
    if (query.order != ProductOrder::kTitle) {
      const std::string& digits = *query.afterKey;
      (void)std::from_chars(digits.data(), digits.data() + digits.size(), amount);
      after = amount;
    }
    const std::string k = key;
    const std::string a = param(std::move(after));
    const std::string id = param(query.afterId);
    const char* beyond = query.descending ? " < " : " > ";
    if (postgres) {
      // A row value, which PostgreSQL reads as a range of the two-column index, in its order.
      text += " AND (" + k + ", " + sql.id + ")" + beyond + "(" + a + ", " + id + ")";
    } else {
      // Not as a row value: SQLite takes the range of an index on an expression only from a
      // comparison of the expression itself.
      text += " AND " + k + (query.descending ? " <= " : " >= ") + a + " AND (" + k + beyond + a +
              " OR " + sql.id + beyond + id + ")";
    }
  }
  text += std::string(" ORDER BY ") + key + direction + ", " + sql.id + direction;
  if (walk > 0) {
    text += " LIMIT " + param(walk);
    const auto contains = [&](const char* column) {
      return std::string(column) + " " + sql.like + " " + walkPattern + " ESCAPE '\\'";
    };
    text = "SELECT * FROM (" + text + ") w WHERE (" + contains("w.walkId") + " OR " +
           contains("w.walkTitle") + " OR " + contains("w.walkText") + ") ORDER BY w.sortKey" +
           direction + ", w.walkId" + (postgres ? " COLLATE \"C\"" : "") + direction;
  }
  text += " LIMIT " + param(query.limit);
  return text;
}

}  // namespace

bool searchProducts(Session& session, const ProductQuery& query, std::vector<FoundProduct>& out) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    const auto page = [&](int64_t walk) {
      std::vector<Value> values;
      const std::string sql = pageSql<Connection>(query, values, walk);
      StatementOf<Connection> statement;
      Status status = db.prepare(sql, statement);
      if (status.ok) {
        int position = 0;
        for (const Value& value : values) {
          ++position;
          if (const std::string* text = std::get_if<std::string>(&value)) {
            statement.bind(position, *text);
          } else {
            statement.bind(position, std::get<int64_t>(value));
          }
        }
        status = statement.forEachRow([&](auto& row) {
          FoundProduct& found = out.emplace_back();
          readStoredProduct(row, found.product);
          row.text(found.key);
        });
      }
      if (!status.ok) log("Cannot search the products: ", status.error);
      return status.ok;
    };
    const std::size_t before = out.size();
    if (walksFirst<Connection>(query)) {
      if (!page(kSearchWalk)) return false;
      // A full page found among the first products is the page: they come in its order.
      if (out.size() - before == static_cast<std::size_t>(query.limit)) return true;
      out.resize(before);
    }
    return page(0);
  });
}

bool listCategories(Session& session, std::vector<std::string>& out) {
  return onEngine(session, [&]<typename Connection>(Connection& db) {
    Status status = db.forEachRow(forEngine<Connection>(kSqliteSql, kPostgresSql).categories,
                                  [&](auto& row) { row.text(out.emplace_back()); });
    if (!status.ok) log("Cannot list the categories: ", status.error);
    return status.ok;
  });
}

}  // namespace possum
