// Conversion between numbers and their decimal text through a string stream, used for sizes.
#pragma once

#include <ios>
#include <sstream>
#include <string>
#include <type_traits>

namespace ZNQ {

template <typename From, typename To>
class ChangeDiffTypeImpl {
public:
    // True when writing inSource and reading outTarget both succeeded. A number must take the
    // whole text: no leading blank, nothing after it. An unsigned target takes digits only: a
    // sign in front is not an unsigned number.
    static bool ChangeType(const From& inSource, To& outTarget) {
        std::stringstream stream(std::ios::in | std::ios::out);
        stream.unsetf(std::ios::skipws);
        stream.precision(20);
        if (!Write(stream, inSource)) return false;
        return Read(stream, outTarget);
    }

private:
    template <typename Value>
    static bool Write(std::stringstream& stream, const Value& inSource) {
        return static_cast<bool>(stream << inSource);
    }

    static bool Write(std::stringstream& stream, const char* const& inSource) {
        return inSource != nullptr && static_cast<bool>(stream << inSource);
    }

    static bool Read(std::stringstream& stream, std::string& outTarget) {
        outTarget = stream.str();
        return true;
    }

    template <typename Number>
    static bool Read(std::stringstream& stream, Number& outTarget) {
        if (std::is_unsigned<Number>::value) {
            int first = stream.peek();
            if (first == '-' || first == '+') return false;
        }
        Number value;
        if (!(stream >> value)) return false;
        if (stream.peek() != std::char_traits<char>::eof()) return false;
        outTarget = value;
        return true;
    }
};

}  // namespace ZNQ
