// The files of the administration pages as the build lays them in its
// templates directory: every file the URI table names is there and is what
// its row serves; the templates load with their includes, carry exactly
// their page's entities, end with a line end and have no DOCTYPE; the images
// have the size they are drawn at, which is the size the pages give them;
// every link and image of a page names a row of the table.
#include "admin/config_fields.h"
#include "admin/http_answer.h"
#include "admin/http_request.h"
#include "admin/page_template.h"
#include "admin/templates/admin_images.h"
#include "admin/uri_pages.h"
#include "admin/uri_table.h"
#include "settings/server_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Set by the build. It must not end in a slash, because loaded_template cuts it at the last one to
// get the parent: "/b/templates" gives "/b".
const std::string templates_dir = QM_TEMPLATES_DIR;

// An empty optional means that the file cannot be opened, which keeps a missing file apart from an
// empty one. Binary mode leaves the bytes of the images unchanged.
std::optional<std::string> file_text(const std::string &name)
{
    std::ifstream in(templates_dir + "/" + name, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads two bytes, low byte first: 0x2C 0x01 gives 0x012C, or 300. It does not check the length,
// so callers must first make sure that at + 1 is inside the data.
unsigned le16(std::string_view bytes, std::size_t at)
{
    // The casts to unsigned char matter where char is signed: a byte of 0x80 or more would
    // otherwise become negative and fill the upper bits.
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

unsigned le32(std::string_view bytes, std::size_t at)
{
    return le16(bytes, at) | le16(bytes, at + 2) << 16;
}

const admin_image *drawn_image(std::string_view name)
{
    for (const admin_image &image : admin_images)
        if (name == image.name)
            return &image;
    return nullptr;
}

bool has_static_row(std::string_view name)
{
    // The table ends with a row whose uri is null. Its URIs start with a slash while the pages
    // link without one, so the slash is added for the comparison.
    for (const uri_entry *row = uri_table; row->uri != nullptr; ++row)
        if (row->uri == "/" + std::string(name))
            return true;
    return false;
}

// The entities each template page handles (what its handler replaces): a
// template holding another "&kiv_" name would show it as text.
struct page_entities {
    const char *name;
    std::vector<std::string> entities;
};

// Must list each template that the URI table names, once and no others; a new page fails the test
// until its entities are entered here.
const page_entities pages[] = {
    {"index.html", {"&kiv_version;", "&kiv_table;"}},
    {"configuration.html", {"&kiv_version;", "&kiv_table;"}},
    {"data_sources.html", {"&kiv_version;", "&kiv_table;"}},
    {"hosts.html", {"&kiv_version;", "&kiv_table;"}},
    {"config_change_f.html", {"&kiv_version;", "&kiv_table;"}},
    {"information.html", {"&kiv_version;", "&kiv_text1;", "&kiv_list1;"}},
    {"config_change_s.cgi", {"&kiv_version;", "&kiv_text;"}},
    {"access_change_s.cgi", {"&kiv_version;", "&kiv_text;"}},
    {"access_control.html", {"&kiv_version;", "&kiv_entry1;", "&kiv_entry2;", "&kiv_entry3;", "&kiv_token;"}},
    {"access_remove_s.cgi", {"&kiv_version;", "&kiv_text;"}},
    {"dsn.html", {"&kiv_version;", "&kiv_text;"}},
    {"dsnaccess_change_s.html", {"&kiv_version;", "&kiv_text;"}},
    {"dsnaccess_remove_s.html", {"&kiv_version;", "&kiv_text;"}},
    {"audit.html", {"&kiv_version;", "&kiv_table;"}},
    {"op_config.html", {"&kiv_version;", "&kiv_text;"}},
};

// The template as a page handler gets it, includes expanded, from the build
// tree's templates directory (Path is its parent).
std::string loaded_template(const char *name)
{
    const std::string path = templates_dir.substr(0, templates_dir.rfind('/'));
    std::snprintf(ini_install_path, sizeof ini_install_path, "%s", path.c_str());
    http_request request;
    // The request must be initialised before the load and is released before the result is
    // checked, so a failed load does not leak it.
    init_new_request(&request);
    std::vector<char> text(HTTP_TEMPLATE_SIZE);
    const int result = load_template(name, text.data(), text.size(), &request);
    freeup_request(&request);
    // Not a fatal check, because those work only in functions that return void. A failed load
    // returns an empty string, which then fails the caller's checks too.
    EXPECT_EQ(result, 0) << name;
    return result == 0 ? std::string(text.data()) : std::string();
}

// Every "&kiv_...;" name of the text.
std::set<std::string> entities_in(const std::string &text)
{
    std::set<std::string> found;
    for (std::size_t at = text.find("&kiv_"); at != std::string::npos; at = text.find("&kiv_", at + 1)) {
        const std::size_t end = text.find_first_of("; \t\r\n<\"&", at + 1);
        // A name without its semicolon is kept without it, so "&kiv_text<" is found as "&kiv_text"
        // and equals none of the listed entities. If no end character follows, the length runs to
        // the end of the text.
        found.insert(text.substr(at, end == std::string::npos || text[end] != ';' ? end - at : end + 1 - at));
    }
    return found;
}

TEST(AdminAssets, StaticRowsServeFilesOfTheirKind)
{
    int gifs = 0;
    for (const uri_entry *row = uri_table; row->uri != nullptr; ++row) {
        // Only rows served straight from a file are checked here; rows with another handler build
        // their answer.
        if (row->handler != uri_file)
            continue;
        // Skips the leading slash of the URI.
        const std::string name = row->uri + 1;
        SCOPED_TRACE(name);
        const std::optional<std::string> bytes = file_text(name);
        ASSERT_TRUE(bytes) << "not in " << templates_dir;
        ASSERT_FALSE(bytes->empty());
        EXPECT_LE(bytes->size(), HTTP_FILE_LIMIT);
        if ((row->flags & URI_GIF) != 0) {
            ++gifs;
            const admin_image *drawn = drawn_image(name);
            ASSERT_NE(drawn, nullptr) << "no drawing for it";
            // A GIF starts with a 6-byte signature and a 7-byte screen descriptor. The length must
            // be known before the size is read at offsets 6 and 8.
            ASSERT_GE(bytes->size(), 13u);
            EXPECT_TRUE(bytes->starts_with("GIF87a") || bytes->starts_with("GIF89a"));
            EXPECT_EQ(le16(*bytes, 6), static_cast<unsigned>(drawn->width));
            EXPECT_EQ(le16(*bytes, 8), static_cast<unsigned>(drawn->height));
            EXPECT_EQ(bytes->back(), ';') << "no GIF trailer";
        }
    }
    // Each GIF row was matched to a drawing above, so equal counts mean that no drawing is left
    // without a row.
    EXPECT_EQ(gifs, static_cast<int>(std::size(admin_images))) << "an image is drawn that no row serves";
}

TEST(AdminAssets, IconIsAnIcoHoldingOneImage)
{
    const std::optional<std::string> ico = file_text(admin_icon_name);
    ASSERT_TRUE(ico);
    // The 6-byte header and one 16-byte directory entry; the reads below go up to byte 21.
    ASSERT_GE(ico->size(), 22u);
    EXPECT_EQ(le16(*ico, 0), 0u);
    EXPECT_EQ(le16(*ico, 2), 1u) << "type: icon";
    ASSERT_EQ(le16(*ico, 4), 1u);
    EXPECT_EQ(static_cast<unsigned char>((*ico)[6]), admin_icon_size);
    EXPECT_EQ(static_cast<unsigned char>((*ico)[7]), admin_icon_size);
    const unsigned size = le32(*ico, 14);
    const unsigned offset = le32(*ico, 18);
    // The single image must reach exactly to the end of the file. It is fatal because the offset
    // is used to cut the data next, and adding as size_t keeps two large 32-bit values from
    // wrapping round.
    ASSERT_EQ(std::size_t{offset} + size, ico->size());
    const std::string_view data = std::string_view(*ico).substr(offset);
    const bool png = data.starts_with("\x89PNG\r\n\x1a\n");
    // A BMP image inside an icon has no file header and starts directly with its info header,
    // whose first field is its own size, 40.
    const bool bmp = data.size() >= 4 && le32(data, 0) == 40;
    EXPECT_TRUE(png || bmp) << "neither a PNG nor a BMP image";
}

TEST(AdminAssets, TemplatesCarryExactlyTheirPagesEntities)
{
    // A set, because several rows may share one template.
    std::set<std::string> rows;
    for (const uri_entry *row = uri_table; row->uri != nullptr; ++row)
        if (row->template_name != nullptr && row->handler != uri_graph)   // graph.png is never loaded
            rows.insert(row->template_name);
    std::set<std::string> listed;
    for (const page_entities &page : pages)
        listed.insert(page.name);
    // Compares both ways: a template missing from the list fails, and so does a listed one that no
    // row uses.
    ASSERT_EQ(rows, listed);

    for (const page_entities &page : pages) {
        SCOPED_TRACE(page.name);
        const std::optional<std::string> source = file_text(page.name);
        ASSERT_TRUE(source);
        ASSERT_FALSE(source->empty());
        EXPECT_EQ(source->back(), '\n') << "the last character is not sent";
        // A lower-case copy, so the DOCTYPE is found in any spelling. The lambda takes unsigned
        // char because tolower is undefined for negative values.
        std::string lower = *source;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(lower.find("<!doctype"), std::string::npos) << "styles.css applies in quirks mode only";

        const std::string loaded = loaded_template(page.name);
        EXPECT_EQ(loaded.find("not found/readable"), std::string::npos) << "an include file is missing";
        EXPECT_EQ(loaded.find("#include"), std::string::npos) << "a directive stayed as text";
        const std::set<std::string> wanted(page.entities.begin(), page.entities.end());
        // Taken from the expanded text, so entities that come in through include files count as
        // the page's own.
        EXPECT_EQ(entities_in(loaded), wanted);
    }
}

TEST(AdminAssets, LinksAndImagesNameRowsAndImagesTheirDrawnSize)
{
    // The delimiter "re" is needed because the pattern contains a closing bracket followed by a
    // quote, which would end a plain raw string early.
    const std::regex reference(R"re((src|href)="([^"]*)")re");
    // Finds only tags whose first attribute is src and whose file is a GIF with a lower-case name.
    const std::regex image(R"re(<img src="([a-z0-9_]+\.gif)"([^>]*)>)re");
    const std::regex size_attr(R"re(width="(\d+)" height="(\d+)")re");
    for (const page_entities &page : pages) {
        SCOPED_TRACE(page.name);
        // Kept in a variable because the regex iterators refer to its characters and do not copy
        // them.
        const std::string text = loaded_template(page.name);
        for (std::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it) {
            std::string target = (*it)[2];
            // Drops the query and the anchor, as the table holds plain paths. A link to another
            // host has no row and so fails the check below.
            target = target.substr(0, target.find_first_of("?#"));
            if (target.empty())
                continue;   // an anchor of the page itself
            EXPECT_TRUE(has_static_row(target)) << target;
        }
        for (std::sregex_iterator it(text.begin(), text.end(), image), end; it != end; ++it) {
            const admin_image *drawn = drawn_image((*it)[1].str());
            ASSERT_NE(drawn, nullptr) << (*it)[1];
            const std::string attributes = (*it)[2];
            std::smatch size;
            // An image without width and height side by side in this order is accepted; only sizes
            // that are given must agree with the drawing.
            if (!std::regex_search(attributes, size, size_attr))
                continue;
            EXPECT_EQ(std::stoi(size[1]), drawn->width) << (*it)[1];
            EXPECT_EQ(std::stoi(size[2]), drawn->height) << (*it)[1];
        }
    }
}

TEST(AdminAssets, HelpAnchorsAndAccessForms)
{
    const std::string form = loaded_template("config_change_f.html");
    // The table ends at a null key. Each setting needs an anchor of its own name in the change
    // form, for help links to jump to.
    for (const config_field *row = config_flds; row->key != nullptr; ++row)
        EXPECT_NE(form.find("<a name=\"" + std::string(row->key) + "\">"), std::string::npos) << row->key;

    const std::string access = loaded_template("access_control.html");
    const std::size_t rules = access.find("<a name=\"dsn_acl\">");
    ASSERT_NE(rules, std::string::npos);
    EXPECT_LT(rules, access.find("&kiv_entry3;")) << "the help link of the rule form jumps to its section";
    // The two add forms, each posting the change token and one list's field.
    std::size_t at = 0;
    for (const char *list : {"allow", "deny"}) {
        SCOPED_TRACE(list);
        // Each search starts where the last form ended, so the allow form must stand before the
        // deny form.
        at = access.find("<form action=\"access_change_s.cgi\" method=\"post\">", at);
        ASSERT_NE(at, std::string::npos);
        const std::size_t end = access.find("</form>", at);
        // Cut to a single form, so a token or field of the other form cannot satisfy the checks.
        const std::string one = access.substr(at, end - at);
        // The token is still an entity here, because loading expands only the includes.
        EXPECT_NE(one.find("<input type=\"hidden\" name=\"kiv_token\" value=\"&kiv_token;\">"), std::string::npos);
        EXPECT_NE(one.find("<input type=\"text\" name=\"" + std::string(list) + "\""), std::string::npos);
        EXPECT_NE(one.find("<input type=\"image\" src=\"btn_add.gif\" alt=\"Add\""), std::string::npos);
        at = end;
    }
}

}  // namespace
