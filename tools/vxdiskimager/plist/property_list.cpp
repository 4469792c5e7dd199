#include "tools/vxdiskimager/plist/property_list.h"

#include "engine/foundation/settings/plist_read.h"
#include "fslib/error/exception_log.h"

#include <tinyxml2.h>

#include <cstring>
#include <stdexcept>

namespace VX {

namespace {

const char *const kBadBase64 = "PropertyList: Invalid base 64 data";

int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// isspace of the C locale, without depending on the process's locale.
bool isCSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

Buffer decodeBase64(const char *text, size_t length) {
    if (length == 0) throw kBadBase64;
    Buffer out;
    out.reserve((uint64_t(length) + 3) / 4 * 3);
    uint8_t *o = out.data();
    uint64_t produced = 0;
    int group[4];
    int n = 0;
    auto flush = [&](int count) {
        if (count == 1) throw kBadBase64;
        if (count >= 2) o[produced++] = uint8_t(group[0] << 2 | group[1] >> 4);
        if (count >= 3) o[produced++] = uint8_t(group[1] << 4 | group[2] >> 2);
        if (count == 4) o[produced++] = uint8_t(group[2] << 6 | group[3]);
    };
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (isCSpace(c) || c == '=') continue;
        const int v = base64Value(c);
        if (v < 0) throw kBadBase64;
        group[n++] = v;
        if (n == 4) {
            flush(4);
            n = 0;
        }
    }
    flush(n);
    out.setCount(produced);
    return out;
}

PropertyList::PropertyList(const void *data, size_t length) {
    if (data == nullptr || length == 0) throw std::invalid_argument("PropertyList invalid data");
    // The same look as every other property list: the tree built below costs
    // far more than the text, and the image's XML is the user's.
    if (xplist_check(static_cast<const uint8_t *>(data), length) != 0)
        throw "PropertyList: Too deep or too large";
    // Only the predefined and numeric entities are expanded; no DTD is read.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(static_cast<const char *>(data), length) != tinyxml2::XML_SUCCESS)
        throw "PropertyList: Invalid XML";
    const tinyxml2::XMLElement *root = doc.FirstChildElement();
    if (root == nullptr) throw "PropertyList: No root element";
    if (strcmp(root->Name(), "plist") == 0) {
        root = root->FirstChildElement();
        if (root == nullptr) throw "PropertyList: No root element";
    }
    *this = fromElement(root);
}

PropertyList PropertyList::fromElement(const tinyxml2::XMLElement *element) {
    // Nesting is bounded by xplist_check and the parser's own depth limit.
    PropertyList result;
    const char *name = element->Name();
    const char *text = element->GetText();
    if (strcmp(name, "dict") == 0) {
        auto dict = std::make_shared<Dictionary>();
        for (const tinyxml2::XMLElement *key = element->FirstChildElement(); key != nullptr;) {
            if (strcmp(key->Name(), "key") != 0)
                throw std::string("Invalid dictionary object element: ") + key->Name();
            const char *keyText = key->GetText();
            const std::string keyBytes = keyText ? keyText : "";
            const tinyxml2::XMLElement *valueElement = key->NextSiblingElement();
            if (valueElement == nullptr)
                throw std::string("No object element for key: ") + keyBytes;
            PropertyList &slot = (*dict)[quorbit::u8string(keyBytes)];
            slot = fromElement(valueElement);
            key = valueElement->NextSiblingElement();
        }
        result.value = dict;
    } else if (strcmp(name, "array") == 0) {
        auto array = std::make_shared<Array>();
        for (const tinyxml2::XMLElement *child = element->FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement())
            array->push_back(fromElement(child));
        result.value = array;
    } else if (strcmp(name, "data") == 0) {
        // White space only decodes to nothing, like no text at all.
        auto buffer = std::make_shared<Buffer>();
        if (text != nullptr) *buffer = decodeBase64(text, strlen(text));
        result.value = buffer;
    } else if (strcmp(name, "date") == 0) {
        result.value = std::make_shared<std::string>(text ? text : "");
    } else if (strcmp(name, "string") == 0) {
        result.value = std::make_shared<quorbit::u8string>(std::string(text ? text : ""));
    } else if (strcmp(name, "true") == 0 || strcmp(name, "false") == 0) {
        if (!element->NoChildren()) throw "PropertyList: bool element must be empty";
        result.value = name[0] == 't';
    } else if (strcmp(name, "integer") == 0) {
        if (text == nullptr) throw "PropertyList: empty integer element not allowed";
        result.value = static_cast<long long>(std::stoll(text, nullptr, 10));
    } else if (strcmp(name, "real") == 0) {
        if (text == nullptr) throw "PropertyList: empty real element not allowed";
        result.value = std::stod(text);
    } else {
        throw std::string("PropertyList: Unknown node: ") + name;
    }
    return result;
}

bool PropertyList::isDictionary() const {
    return value.type() == typeid(std::shared_ptr<Dictionary>);
}

PropertyList PropertyList::valueForKey(const std::string &key) const {
    try {
        if (!isDictionary()) return {};
        const auto &dict = boost::any_cast<const std::shared_ptr<Dictionary> &>(value);
        auto it = dict->find(quorbit::u8string(key));
        if (it == dict->end()) return {};
        return it->second;
    } catch (const std::exception &e) {
        logException(e, 1541);
        return {};
    } catch (...) {
        logUnknownException(1541);
        return {};
    }
}

std::shared_ptr<Buffer> PropertyList::buffer() const {
    return boost::any_cast<std::shared_ptr<Buffer>>(value);
}

std::shared_ptr<PropertyList::Array> PropertyList::array() const {
    return boost::any_cast<std::shared_ptr<Array>>(value);
}

std::shared_ptr<PropertyList::Dictionary> PropertyList::dictionary() const {
    return boost::any_cast<std::shared_ptr<Dictionary>>(value);
}

}  // namespace VX
