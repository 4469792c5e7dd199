// VX::PropertyList: an XML property list as a tree of typed values, each held
// in a boost::any. The UDIF reader takes its block tables from one.
//
// Every failure is an exception (the caller treats any of them as "no
// property list"): std::invalid_argument for empty input, C strings with
// fixed texts ("PropertyList: Too deep or too large" for text refused by
// xplist_check before it is parsed), std::string for the texts that carry a
// name or key, the exceptions of std::stoll and std::stod, utf8::invalid_utf8
// for text that is not UTF-8, and boost::bad_any_cast from the typed
// accessors.
#pragma once

#include "engine/foundation/u8string/u8string.h"
#include "tools/vxdiskimager/buffer/buffer.h"

#include <boost/any.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

namespace VX {

class PropertyList {
  public:
    using Dictionary = std::unordered_map<quorbit::u8string, PropertyList>;
    using Array = std::vector<PropertyList>;

    PropertyList() = default;
    // Parses an XML document; its root element, or the first child element
    // of a root named "plist", gives the value.
    PropertyList(const void *data, size_t length);

    static PropertyList fromElement(const tinyxml2::XMLElement *element);

    bool empty() const { return value.empty(); }
    bool isDictionary() const;
    // A copy of the value under key; empty when this is no dictionary, the
    // key is absent or the lookup throws.
    PropertyList valueForKey(const std::string &key) const;
    // The typed values; boost::bad_any_cast for another kind.
    std::shared_ptr<Buffer> buffer() const;
    std::shared_ptr<Array> array() const;
    std::shared_ptr<Dictionary> dictionary() const;

    // Shared pointers for dictionary, array, data, date (std::string) and
    // string (quorbit::u8string); bool, long long or double otherwise.
    boost::any value;
};

// Lenient base64: white space and "=" are skipped wherever they stand.
// Throws "PropertyList: Invalid base 64 data" for an empty text, a byte
// outside the alphabet or a final group of one character.
Buffer decodeBase64(const char *text, size_t length);

}  // namespace VX
