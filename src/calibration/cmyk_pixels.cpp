/*
 * Recognises CMYK JPEG and TIFF pictures held in memory and hands out their ink values without
 * turning them into RGB. Both entry points look at the signature bytes first and then at the
 * header: a JPEG must declare four components, a TIFF must be separated. JPEG data goes through
 * libjpeg, whose fatal errors jump back into the reader and leave decode_cmyk as an exception.
 * TIFF data goes through libtiff, which reads by callbacks from a MemoryFile; that object and the
 * error text must outlive the open handle.
 */
#include "calibration/cmyk_pixels.hpp"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <jpeglib.h>
#include <tiffio.h>

namespace tintora::calibration {

namespace {

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

bool is_jpeg(std::string_view f) {
    return f.size() >= 4 && bytes(f)[0] == 0xFF && bytes(f)[1] == 0xD8;
}

// The length of 4 is passed because the signatures contain a zero byte that would otherwise end
// the string. They hold the number 42 in either byte order, so BigTIFF files, which carry 43, do
// not match.
bool is_tiff(std::string_view f) {
    return f.size() >= 8 && (f.substr(0, 4) == std::string_view("II*\0", 4) ||
                             f.substr(0, 4) == std::string_view("MM\0*", 4));
}

/// The number of components the JPEG's frame header declares; 0 when none is found.
int jpeg_components(std::string_view f) {
    // Scanning starts behind the two-byte start-of-image marker.
    size_t pos = 2;
    while (pos + 4 <= f.size()) {
        if (bytes(f)[pos] != 0xFF) return 0;
        const unsigned char marker = bytes(f)[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 0;
        // The length is big-endian and counts its own two bytes but not the marker, so the next
        // segment lies 2 + len further on: a length of 16 at position 2 leads to position 20.
        const size_t len = (size_t(bytes(f)[pos + 2]) << 8) | bytes(f)[pos + 3];
        if (len < 2 || pos + 2 + len > f.size()) return 0;
        // Start-of-frame markers: C0 to CF without DHT (C4), JPG (C8) and DAC (CC).
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                         marker != 0xCC;
        // After marker and length come one byte of precision, two of height and two of width,
        // which puts the component count at offset 9. A length of 8 is the least that reaches it.
        if (sof) return len >= 8 ? bytes(f)[pos + 9] : 0;
        pos += 2 + len;
    }
    return 0;
}

// libjpeg reports a fatal error through error_exit, which must not return: it jumps back to
// the reader, whose frame holds no object that needs a destructor past the jump point.
struct JpegError {
    // Must stay the first member: jpeg_fail casts libjpeg's pointer to this manager back to the
    // whole JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void jpeg_quiet(j_common_ptr) {}

/// Reads the inks of a four-component JPEG into `out`; false with `error` set on failure.
bool read_jpeg_cmyk(std::string_view f, cv::Mat& out, bool& inverted, std::string& error) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.output_message = jpeg_quiet;
    // setjmp gives 0 on the direct call and 1 after the jump in jpeg_fail, so this branch serves
    // libjpeg's errors as well as the one raised by hand for a wrong component count.
    if (setjmp(err.jump)) {
        error = err.message;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes(f), static_cast<unsigned long>(f.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_CMYK;  // libjpeg turns YCCK into CMYK itself
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 4) {
        std::snprintf(err.message, sizeof err.message, "the JPEG does not decode to four inks");
        jpeg_fail(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    // The output size is settled only by jpeg_start_decompress, so the matrix cannot be allocated
    // earlier.
    out.create(static_cast<int>(cinfo.output_height), static_cast<int>(cinfo.output_width), CV_8UC4);
    // libjpeg advances output_scanline itself; each pass asks for one row, written straight into
    // the matrix.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.ptr(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    // Adobe's applications write CMYK JPEG inverted and mark it with their APP14 segment.
    inverted = cinfo.saw_Adobe_marker;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

/// libtiff reads from the bytes in memory.
struct MemoryFile {
    std::string_view data;
    toff_t pos = 0;
};

tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemoryFile*>(h);
    // A seek may have left pos beyond the end. Testing that first keeps the subtraction below from
    // wrapping around; 0 bytes tells libtiff that the data has run out.
    if (n < 0 || m->pos >= m->data.size()) return 0;
    const size_t take = std::min<size_t>(static_cast<size_t>(n), m->data.size() - m->pos);
    std::memcpy(buf, m->data.data() + m->pos, take);
    m->pos += take;
    return static_cast<tmsize_t>(take);
}

tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }

toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemoryFile*>(h);
    const toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->data.size() : 0;
    m->pos = base + off;
    return m->pos;
}

// The bytes belong to the caller, so closing the handle releases nothing here.
int tiff_close(thandle_t) { return 0; }

toff_t tiff_size(thandle_t h) { return static_cast<MemoryFile*>(h)->data.size(); }

// Offers the whole file as one mapping so that libtiff can take data directly from memory; 1
// reports success.
int tiff_map(thandle_t h, void** base, toff_t* size) {
    auto* m = static_cast<MemoryFile*>(h);
    *base = const_cast<char*>(m->data.data());
    *size = m->data.size();
    return 1;
}

void tiff_unmap(thandle_t, void*, toff_t) {}

/// Keeps libtiff's messages for the failure text instead of its printing to stderr.
int tiff_message(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    char buf[256];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    // A later error replaces an earlier one. Warnings arrive with a null `user` and are dropped.
    if (user) *static_cast<std::string*>(user) = buf;
    // Nonzero tells libtiff the message is dealt with, which keeps its global handlers silent.
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// The handle keeps pointers to `file` and `error`, so callers declare both before it and they are
// destroyed after it. The result is null when libtiff cannot open the data.
std::unique_ptr<TIFF, TiffCloser> open_tiff(MemoryFile& file, std::string& error) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_message, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_message, nullptr);
    TIFF* t = TIFFClientOpenExt("picture", "r", &file, tiff_read, tiff_write, tiff_seek, tiff_close,
                                tiff_size, tiff_map, tiff_unmap, opts);
    TIFFOpenOptionsFree(opts);
    return std::unique_ptr<TIFF, TiffCloser>(t);
}

bool tiff_is_separated(TIFF* t) {
    uint16_t photometric = 0;
    return TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) == 1 &&
           photometric == PHOTOMETRIC_SEPARATED;
}

CmykPixels read_tiff_cmyk(TIFF* t, std::string& error) {
    uint16_t samples = 0, bits = 0, planar = PLANARCONFIG_CONTIG, inkset = INKSET_CMYK;
    uint32_t w = 0, h = 0;
    // Absent tags get their TIFF defaults here. Width and length have none and stay 0, which the
    // size check below rejects.
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkset);
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    if (inkset != INKSET_CMYK || samples < 4) throw std::runtime_error("the TIFF's inks are not CMYK");
    if ((bits != 8 && bits != 16) || planar != PLANARCONFIG_CONTIG || TIFFIsTiled(t))
        throw std::runtime_error("this CMYK TIFF layout cannot be read (8 or 16 bits in strips only)");
    if (w == 0 || h == 0 || w > (1u << 16) || h > (1u << 16))
        throw std::runtime_error("the CMYK TIFF has no usable size");
    CmykPixels px;
    const int type = bits == 8 ? CV_8UC4 : CV_16UC4;
    px.inks.create(static_cast<int>(h), static_cast<int>(w), type);
    const tmsize_t line = TIFFScanlineSize(t);
    const size_t bytes_per_sample = bits / 8;
    // A row of 1000 pixels with 5 samples of 16 bits must hold 10000 bytes; a shorter one would
    // make the copies below read past the buffer.
    if (line < static_cast<tmsize_t>(size_t(w) * samples * bytes_per_sample))
        throw std::runtime_error("the CMYK TIFF's rows are shorter than its width");
    std::vector<unsigned char> row(static_cast<size_t>(line));
    // Samples after the fourth are stepped over: with 5 samples of 16 bits, 8 of every 10 bytes
    // are kept.
    const size_t pixel = samples * bytes_per_sample, keep = 4 * bytes_per_sample;
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(t, row.data(), y, 0) < 0)
            throw std::runtime_error(error.empty() ? "the CMYK TIFF's data is damaged" : error);
        unsigned char* out = px.inks.ptr(static_cast<int>(y));
        if (samples == 4) {
            std::memcpy(out, row.data(), size_t(w) * keep);
        } else {
            for (uint32_t x = 0; x < w; ++x) std::memcpy(out + x * keep, row.data() + x * pixel, keep);
        }
    }
    return px;
}

}  // namespace

bool is_cmyk_picture(std::string_view file) {
    if (is_jpeg(file)) return jpeg_components(file) == 4;
    if (!is_tiff(file)) return false;
    MemoryFile mem{file};
    std::string error;
    const auto t = open_tiff(mem, error);
    return t && tiff_is_separated(t.get());
}

std::optional<CmykPixels> decode_cmyk(std::string_view file) {
    if (is_jpeg(file)) {
        if (jpeg_components(file) != 4) return std::nullopt;
        CmykPixels px;
        std::string error;
        if (!read_jpeg_cmyk(file, px.inks, px.inverted, error))
            throw std::runtime_error("the CMYK JPEG cannot be read: " + error);
        return px;
    }
    if (!is_tiff(file)) return std::nullopt;
    MemoryFile mem{file};
    std::string error;
    const auto t = open_tiff(mem, error);
    // A TIFF that cannot be opened counts as not CMYK; only after this test do failures become
    // exceptions. `inverted` keeps its default of false for TIFF.
    if (!t || !tiff_is_separated(t.get())) return std::nullopt;
    return read_tiff_cmyk(t.get(), error);
}

}  // namespace tintora::calibration
