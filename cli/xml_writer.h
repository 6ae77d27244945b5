// A thin owner of libxml2's text writer for the editor files: UTF-8,
// indented, escaping done by the library. Text and attribute values are
// cleaned first (interchange::CleanText), since XML 1.0 has no form at all
// for most control characters.
#ifndef RYLSCENE_CLI_XML_WRITER_H
#define RYLSCENE_CLI_XML_WRITER_H

#include <cstdint>
#include <memory>
#include <string>

namespace cli {

class XmlWriter {
public:
    // doctype: the root element's name for <!DOCTYPE name>; empty: none.
    explicit XmlWriter(const std::string& doctype);
    ~XmlWriter();
    XmlWriter(const XmlWriter&) = delete;
    XmlWriter& operator=(const XmlWriter&) = delete;

    void Open(const char* element);
    void Attribute(const char* name, const std::string& value);
    void Close();
    // <element>text</element>
    void Element(const char* element, const std::string& text);
    void Element(const char* element, int64_t value);

    // The document; false when libxml2 failed on the way (out of memory).
    bool Finish(std::string& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace cli

#endif
