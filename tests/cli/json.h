// A small strict JSON reader for checking the tool's output in tests.
#ifndef RYLSCENE_TESTS_CLI_JSON_H
#define RYLSCENE_TESTS_CLI_JSON_H

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace clitest {

struct Json {
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;
    std::vector<std::string> order;  // member names as they appear

    bool Has(const std::string& key) const { return members.count(key) != 0; }
    const Json& operator[](const std::string& key) const;
    const Json& operator[](size_t i) const { return items.at(i); }
};

// Parses the whole text; false with error set (and its offset) on any
// deviation from RFC 8259, trailing text and duplicate keys included.
bool ParseJson(const std::string& text, Json& out, std::string& error);

}  // namespace clitest

#endif
