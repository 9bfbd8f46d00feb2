/*
 * Forwards three OpenCV codec calls to a shared library that is opened when the first of them is
 * made. library() loads it, looks up each function by its mangled name and keeps the pointers for
 * the life of the process; the public wrappers then call through them. loaded() only asks whether
 * the library is present and does not bring it in.
 */
#include "common/image_codecs.hpp"

#include <dlfcn.h>

#include <stdexcept>

namespace tintora::codecs {

namespace {

using ReadFn = cv::Mat (*)(const std::string&, int);
using DecodeFn = cv::Mat (*)(cv::InputArray, int);
using EncodeFn = bool (*)(const std::string&, cv::InputArray, std::vector<uchar>&,
                          const std::vector<int>&);
// The declarations these pointers stand for (checked here, never called directly).
static_assert(sizeof(static_cast<ReadFn>(&cv::imread)) == sizeof(ReadFn));
static_assert(sizeof(static_cast<DecodeFn>(&cv::imdecode)) == sizeof(DecodeFn));
static_assert(sizeof(static_cast<EncodeFn>(&cv::imencode)) == sizeof(EncodeFn));

// The Itanium C++ names of those three functions.
constexpr const char* kRead = "_ZN2cv6imreadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi";
// Parameter types are part of a mangled name, so a library whose function takes other types fails
// the lookup instead of being called wrongly. The return type is not encoded.
constexpr const char* kDecode = "_ZN2cv8imdecodeERKNS_11_InputArrayEi";
constexpr const char* kEncode =
    "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERSt6vectorIhSaIhEERKSB_IiSaIiEE";

struct Library {
    ReadFn read = nullptr;
    DecodeFn decode = nullptr;
    EncodeFn encode = nullptr;
};

void* symbol(void* lib, const char* name) {
    void* f = dlsym(lib, name);
    if (!f) throw std::runtime_error(std::string("image codecs without ") + name);
    return f;
}

// Opened once per process and never closed; a failed load is tried again by the next call.
const Library& library() {
    // Concurrent first callers wait for one initialisation. If it throws, the static stays
    // uninitialised, which is why the next call tries again.
    static const Library lib = [] {
        // RTLD_NOW resolves the functions the library needs right here, so a missing one is
        // reported as a load failure and not in the middle of a decode. RTLD_LOCAL keeps its
        // symbols out of later lookups by other libraries.
        void* handle = dlopen(TINTORA_IMGCODECS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            throw std::runtime_error(std::string("cannot load the image codecs: ") + dlerror());
        Library l;
        l.read = reinterpret_cast<ReadFn>(symbol(handle, kRead));
        l.decode = reinterpret_cast<DecodeFn>(symbol(handle, kDecode));
        l.encode = reinterpret_cast<EncodeFn>(symbol(handle, kEncode));
        return l;
    }();
    return lib;
}

}  // namespace

cv::Mat imread(const std::string& path, int flags) {
    return library().read(path, flags);
}

cv::Mat imdecode(cv::InputArray buf, int flags) {
    return library().decode(buf, flags);
}

bool imencode(const std::string& ext, cv::InputArray img, std::vector<uchar>& buf,
              const std::vector<int>& params) {
    return library().encode(ext, img, buf, params);
}

bool loaded() {
    // RTLD_NOLOAD yields a handle only if the library is already resident. That handle counts as a
    // reference, so it is given back; afterwards the pointer is only compared with null.
    void* handle = dlopen(TINTORA_IMGCODECS_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

}  // namespace tintora::codecs
