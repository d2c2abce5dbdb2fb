#pragma once
// A strict RFC 4180 reader for the tests of the readings' CSV logs: records
// end in CRLF, a field is plain (no quote, CR or LF in it) or quoted with
// its quotes doubled. Anything else fails the parse, as would a last record
// cut short (no CRLF at the end).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvik::testing {

using CsvRecord = std::vector<std::string>;

inline std::optional<std::vector<CsvRecord>> ParseCsv(std::string_view text)
{
    std::vector<CsvRecord> records;
    CsvRecord record;
    std::string field;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"') {
            ++i;
            for (;;) {
                if (i >= text.size()) return std::nullopt;  // an open quote
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
                if (text[i] == '"') return std::nullopt;  // a quote inside a plain field
                field += text[i++];
            }
        }
        if (i >= text.size()) return std::nullopt;  // no line end after the last field
        if (text[i] == ',') {
            record.push_back(std::move(field));
            field.clear();
            ++i;
            continue;
        }
        if (text.substr(i, 2) != "\r\n") return std::nullopt;  // a bare CR or LF
        record.push_back(std::move(field));
        field.clear();
        records.push_back(std::move(record));
        record.clear();
        i += 2;
    }
    return records;
}

}  // namespace trelvik::testing
