// Names what a call threw, so that tables of cases can list failures.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include <utf8cpp/utf8.h>

namespace u8test {

// What a construction or call threw, as "type:carried value", or "ok".
inline std::string thrown(const std::function<void()> &f) {
    try {
        f();
    } catch (const utf8::invalid_utf8 &e) {
        return "invalid_utf8:" + std::to_string(e.utf8_octet());
    } catch (const utf8::invalid_utf16 &e) {
        return "invalid_utf16:" + std::to_string(e.utf16_word());
    } catch (const utf8::invalid_code_point &e) {
        return "invalid_code_point:" + std::to_string(e.code_point());
    } catch (const utf8::not_enough_room &) {
        return "not_enough_room";
    } catch (const std::invalid_argument &e) {
        return std::string("invalid_argument:") + e.what();
    } catch (const std::out_of_range &e) {
        return std::string("out_of_range:") + e.what();
    } catch (const std::logic_error &e) {
        return std::string("logic_error:") + e.what();
    }
    return "ok";
}

}  // namespace u8test
