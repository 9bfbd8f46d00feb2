// Uploaded picture bytes through the colour-managed decoding: embedded profiles, grey, CMYK
// (libjpeg and libtiff reading the inks) and 16-bit files, behind the same header gate.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "calibration/embedded_profile.hpp"
#include "common/untrusted.hpp"
#include "service/request_limits.hpp"

using namespace tintora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (size == 0 || picture_too_large(bytes, "Sample image") || picture_header_unreadable(bytes))
        return 0;
    calibration::DecodedPicture pic;
    try {
        pic = calibration::decode_picture(bytes, "sample");
    } catch (const calibration::PictureRefused&) {
        return 0;  // a CMYK picture without a usable profile: the reply says so
    }
    if (pic.bgr.empty()) return 0;
    // Whatever was stored, the units get 8-bit BGR, and a 16-bit twin of the same size.
    if (pic.bgr.type() != CV_8UC3) __builtin_trap();
    if (!pic.bgr16.empty() && (pic.bgr16.type() != CV_16UC3 || pic.bgr16.size() != pic.bgr.size()))
        __builtin_trap();
    return 0;
}
