/*
 * Checks two string helpers: one cuts a path down to its last component, the other builds a
 * Content-Disposition value from a download name.
 */
#include "service/routes.hpp"

#include <gtest/gtest.h>

using namespace tintora;
using namespace tintora::service;
namespace fs = std::filesystem;

TEST(Routes, IdentifiersAndDownloadNamesAreSafe) {
    EXPECT_EQ(last_component("abc"), "abc");
    EXPECT_EQ(last_component("../../etc/passwd"), "passwd");
    EXPECT_EQ(last_component("..\\..\\x"), "x");
    EXPECT_EQ(last_component("a/"), "");
    EXPECT_EQ(attachment_disposition("TNTR_1_EN.pdf"),
              "attachment; filename=\"TNTR_1_EN.pdf\"; filename*=UTF-8''TNTR_1_EN.pdf");
    // CR and LF end a header line, so a name that kept them could add a header of its own.
    const std::string evil = attachment_disposition("a\"b\r\nSet-Cookie: x.pdf");
    EXPECT_EQ(evil.find('\r'), std::string::npos);
    EXPECT_EQ(evil.find('\n'), std::string::npos);
    EXPECT_NE(attachment_disposition("Rapor_Ğ.pdf").find("filename*=UTF-8''Rapor_%C4%9E.pdf"),
              std::string::npos);
}
