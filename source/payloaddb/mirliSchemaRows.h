// The rows of a database image's schema table, read from its bytes by this library alone: a file
// another user wrote is looked at before SQLite parses, let alone runs, anything its schema holds.
#pragma once

#include <string>
#include <vector>

// One row of the schema table as stored: every field but rootpage a text (sql may be NULL).
struct mirliSchemaRow {
    std::string type;
    std::string name;
    std::string table;
    long long rootPage = 0;
    bool sqlNull = false;
    std::string sql;
};

// The schema rows of image (a whole SQLite database file, UTF-8) in the order of their row ids,
// each cell and row read as SQLite's own b-tree and record readers read them, so that the rows are
// the ones SQLite will parse. An empty image holds none. False, with what is wrong in *why, when
// the image is no database of that kind or its schema table cannot be followed to its end: a page
// out of the image, a page met twice, a cell or a field that does not fit, a field of another kind
// than the table's, a row longer than maxRowBytes, or more than maxRows rows. Reads nothing but
// image.
bool mirliReadSchemaRows(const std::vector<unsigned char>& image, std::size_t maxRowBytes, std::size_t maxRows,
                         std::vector<mirliSchemaRow>* rows, std::string* why);
