/*
 * Builds an XML document in a libxml2 memory buffer and hands it over as a string at the end.
 * Every call goes through one sticky flag: after the first failure later writes do nothing, so
 * callers need to test only the result of Finish. Attributes must follow Open before any content
 * is written, and each Close ends the innermost open element.
 */
#include "xml_writer.h"

#include <libxml/xmlwriter.h>

#include "common/utf.h"
#include "interchange.h"

namespace cli {
namespace {

// Cleaned text without U+FFFE and U+FFFF, the two scalar values XML 1.0
// cannot carry in any form.
std::string XmlText(const std::string& text) {
    const std::string clean = interchange::CleanText(text);
    std::string out;
    out.reserve(clean.size());
    std::string_view rest(clean);
    while (!rest.empty()) {
        // The decoded length is never 0, so the loop ends. Bytes EF BF BE decode to U+FFFE and
        // become a single '_'.
        const ryl::utf::Decoded d = ryl::utf::DecodeUtf8(rest);
        if (d.value == 0xFFFE || d.value == 0xFFFF) {
            out += '_';
        } else {
            out.append(rest.substr(0, d.length));
        }
        rest.remove_prefix(d.length);
    }
    return out;
}

}  // namespace

struct XmlWriter::Impl {
    xmlBufferPtr buffer = nullptr;
    xmlTextWriterPtr writer = nullptr;
    bool ok = true;

    const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
    const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
    // libxml2 reports failure as -1; once ok is false it stays false.
    void Check(int rc) { ok = ok && rc >= 0; }
};

XmlWriter::XmlWriter(const std::string& doctype) : impl_(std::make_unique<Impl>()) {
    impl_->buffer = xmlBufferCreate();
    if (impl_->buffer) impl_->writer = xmlNewTextWriterMemory(impl_->buffer, 0);
    if (!impl_->writer) {
        impl_->ok = false;
        return;
    }
    impl_->Check(xmlTextWriterSetIndent(impl_->writer, 1));
    impl_->Check(xmlTextWriterSetIndentString(impl_->writer, impl_->X("    ")));
    impl_->Check(xmlTextWriterStartDocument(impl_->writer, "1.0", "UTF-8", nullptr));
    if (!doctype.empty()) {
        impl_->Check(
            xmlTextWriterWriteDTD(impl_->writer, impl_->X(doctype), nullptr, nullptr, nullptr));
    }
}

XmlWriter::~XmlWriter() {
    // The writer goes first, since freeing it flushes into the buffer, which it does not own.
    if (impl_->writer) xmlFreeTextWriter(impl_->writer);
    if (impl_->buffer) xmlBufferFree(impl_->buffer);
}

void XmlWriter::Open(const char* element) {
    if (impl_->ok) impl_->Check(xmlTextWriterStartElement(impl_->writer, impl_->X(element)));
}

void XmlWriter::Attribute(const char* name, const std::string& value) {
    if (!impl_->ok) return;
    // A named local, because X returns a pointer into the string, which must outlive the call.
    const std::string clean = XmlText(value);
    impl_->Check(xmlTextWriterWriteAttribute(impl_->writer, impl_->X(name), impl_->X(clean)));
}

void XmlWriter::Close() {
    if (impl_->ok) impl_->Check(xmlTextWriterEndElement(impl_->writer));
}

void XmlWriter::Element(const char* element, const std::string& text) {
    if (!impl_->ok) return;
    const std::string clean = XmlText(text);
    impl_->Check(xmlTextWriterWriteElement(impl_->writer, impl_->X(element), impl_->X(clean)));
}

void XmlWriter::Element(const char* element, int64_t value) {
    Element(element, std::to_string(value));
}

bool XmlWriter::Finish(std::string& out) {
    if (!impl_->ok) return false;
    // Also closes elements still open.
    impl_->Check(xmlTextWriterEndDocument(impl_->writer));
    xmlFreeTextWriter(impl_->writer);  // flushes into the buffer
    // Keeps the destructor from freeing the writer again. A second Finish then fails, as libxml2
    // rejects a null writer.
    impl_->writer = nullptr;
    // On failure out is left untouched.
    if (!impl_->ok) return false;
    out.assign(reinterpret_cast<const char*>(xmlBufferContent(impl_->buffer)),
               static_cast<size_t>(xmlBufferLength(impl_->buffer)));
    return true;
}

}  // namespace cli
