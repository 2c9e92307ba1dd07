// Finding icon files along paths and loading them, with colour limiting and the bitmap fallback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "child.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/xvfb.h"
#include "wmlib/picture.h"

namespace {

std::string Take(char* s) {
    std::string out = s ? s : "(null)";
    std::free(s);
    return out;
}

TEST(LocateFileOnPath, OrderWithGzAndEmptyComponents) {
    testkit::TempDir a("a"), b("b");
    // A name that the root directory will not have, so the empty component finds nothing.
    const std::string name = "wmlib-icon-" + std::to_string(getpid());
    const std::string path = a.path() + "::" + b.path();
    EXPECT_EQ(Take(LocateFileOnPath(name.c_str(), path.c_str(), R_OK)), "(null)");
    testkit::write_file(b.file(name), "x");
    EXPECT_EQ(Take(LocateFileOnPath(name.c_str(), path.c_str(), R_OK)), b.file(name));
    testkit::write_file(a.file(name + ".gz"), "x");
    EXPECT_EQ(Take(LocateFileOnPath(name.c_str(), path.c_str(), R_OK)), a.file(name + ".gz"));
    testkit::write_file(a.file(name), "x");
    EXPECT_EQ(Take(LocateFileOnPath(name.c_str(), path.c_str(), R_OK)), a.file(name));
    // Absolute names and missing paths are taken as they are, untested.
    EXPECT_EQ(Take(LocateFileOnPath("/no/such/file", path.c_str(), R_OK)), "/no/such/file");
    EXPECT_EQ(Take(LocateFileOnPath("rel", nullptr, R_OK)), "rel");
    EXPECT_EQ(Take(LocateFileOnPath("rel", "", R_OK)), "rel");
    EXPECT_EQ(LocateFileOnPath(nullptr, path.c_str(), R_OK), nullptr);
}

class Pictures : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(x_.get(), nullptr);
        CapturePictureColormap(x_, DefaultRootWindow(x_.get()));
    }
    static char* Data(const char* name) { return strdup((std::string(TEST_DATA_DIR) + "/" + name).c_str()); }
    testkit::XConnection x_;
};

TEST_F(Pictures, XpmBitmapAndMissingFiles) {
    Picture* p = ReadPictureFile(x_, DefaultRootWindow(x_.get()), Data("icon.xpm"), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, 4u);
    EXPECT_EQ(p->height, 3u);
    EXPECT_EQ(p->depth, static_cast<unsigned>(DefaultDepth(x_.get(), 0)));
    EXPECT_NE(p->mask, 0u);   // the None colour
    EXPECT_EQ(p->count, 1u);
    EXPECT_EQ(p->next, nullptr);
    DestroyPicture(x_, p);

    p = ReadPictureFile(x_, DefaultRootWindow(x_.get()), Data("icon.xbm"), 5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, 5u);
    EXPECT_EQ(p->height, 7u);
    EXPECT_EQ(p->depth, 0u);
    EXPECT_EQ(p->mask, 0u);
    DestroyPicture(x_, p);

    char* missing = strdup("/no/such/icon.xpm");
    EXPECT_EQ(ReadPictureFile(x_, DefaultRootWindow(x_.get()), missing, 0), nullptr);
    std::free(missing);   // a failed read leaves the name to the caller

    // Pixmap path first, then the icon path.
    p = FindAndLoadPicture(x_, DefaultRootWindow(x_.get()), TEST_DATA_DIR, "/nowhere",
                           "icon.xbm", 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p->name), std::string(TEST_DATA_DIR) + "/icon.xbm");
    DestroyPicture(x_, p);
    EXPECT_EQ(FindAndLoadPicture(x_, DefaultRootWindow(x_.get()), "/nowhere", "/nowhere/either",
                                 "icon.xbm", 0),
              nullptr);
    // Without a pixmap path the icon path is still searched.
    for (const char* none : {"", static_cast<const char*>(nullptr)}) {
        p = FindAndLoadPicture(x_, DefaultRootWindow(x_.get()), TEST_DATA_DIR, none, "icon.xbm", 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(p->name), std::string(TEST_DATA_DIR) + "/icon.xbm");
        DestroyPicture(x_, p);
    }
}

TEST_F(Pictures, ColourLimitingReplacesNamesByTableColours) {
    auto limited = [&](const char* file, int limit) {
        XpmImage image;
        std::vector<std::string> names;
        const std::string path = std::string(TEST_DATA_DIR) + "/" + file;
        if (XpmReadFileToXpmImage(const_cast<char*>(path.c_str()), &image, nullptr) != XpmSuccess)
            return names;
        LimitXpmColors(&image, limit);
        for (unsigned i = 0; i < image.ncolors; ++i)
            names.push_back(image.colorTable[i].c_color ? image.colorTable[i].c_color : "(null)");
        XpmFreeXpmImage(&image);
        return names;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(limited("icon.xpm", 1), (V{"None", "white", "white", "white"}));
    EXPECT_EQ(limited("icon.xpm", 0), (V{"None", "red", "#FFFFFF", "#123456"}));
    const V over = limited("icon.xpm", 100);
    EXPECT_EQ(over, limited("icon.xpm", 61));
    ASSERT_EQ(over.size(), 4u);
    EXPECT_EQ(over[1], "red");
    EXPECT_EQ(over[2], "white");
    bool in_table = false;
    for (int i = 0; i < LIMIT_TABLE_SIZE; ++i) in_table = in_table || over[3] == LimitColorName(i);
    EXPECT_TRUE(in_table) << over[3];
    // The search takes the first row within a squared distance of 100, not the nearest row:
    // #F2F2F2 (0xF200 a channel) is 90 from white (row 0) and under 1 from gray94 (row 36),
    // and gets white; #F0F0F0 is 117 from white, so the search goes on, past lightyellow
    // (row 24, 113), to gray94. Without gray94 in the limit, lightyellow is the nearest.
    EXPECT_EQ(limited("pale.xpm", 61), (V{"white", "gray94"}));
    EXPECT_EQ(limited("pale.xpm", 36), (V{"white", "lightyellow"}));
    // An entry with only a monochrome name has no colour to replace and stays as it is.
    EXPECT_EQ(limited("grey.xpm", 5), (V{"(null)", "blue"}));
    EXPECT_EQ(limited("grey.xpm", 3), (V{"(null)", "black"}));
    EXPECT_EQ(LimitColorName(0), std::string("white"));
    EXPECT_EQ(LimitColorName(60), std::string("#EEBB77"));
    EXPECT_EQ(LimitColorName(61), nullptr);

    // A limited picture still loads.
    Picture* p = ReadPictureFile(x_, DefaultRootWindow(x_.get()), Data("icon.xpm"), 1);
    ASSERT_NE(p, nullptr);
    DestroyPicture(x_, p);
}

TEST_F(Pictures, UnparsableColourIsReported) {
    const auto r = RunInChild(
        [] {
            Display* d = XOpenDisplay(nullptr);
            CapturePictureColormap(d, DefaultRootWindow(d));
            XColor c{};
            c.red = 7;
            color_to_rgb("not-a-colour", &c);
            Report("red " + std::to_string(c.red));
        },
        true);
    EXPECT_EQ(r.report, "color_to_rgb: can't parse color not-a-colour, rc 0\nred 7\n");
}

} // namespace
