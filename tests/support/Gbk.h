#pragma once
// Test-side UTF-8 -> GBK conversion through iconv, independent of the
// conversions the code under test uses (its own and Qt's).

#include <iconv.h>

#include <stdexcept>
#include <string>

namespace lumiq::test {

inline std::string Gbk(const std::string& utf8)
{
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv_open GBK failed");
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1))
        throw std::runtime_error("not convertible to GBK: " + utf8);
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace lumiq::test
