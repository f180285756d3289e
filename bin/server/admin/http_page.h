// Writing pages. Every value put into a page goes through one escape,
// kivs_escape_html_chrs (our attributes are all double-quoted, so '\'' needs
// none), and every value put into a link through one percent-encoder.
//
// A page filled in one go lives in the 64000-byte page buffer: kivs_page_write
// appends to it and, when the page would outgrow the buffer, cuts it there
// and ends it with a note that says so. A page that may be larger streams
// through hsprintf, which sends the buffer each time it fills and never cuts
// what it is given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct http_request;

// The note that ends a page cut at 64000 bytes.
inline constexpr char HTTP_PAGE_CUT_NOTE[] = "\r\n<p><b>This page was cut at 64000 bytes.</b></p>\r\n";

// Appends text to the page (of *length bytes so far). What does not fit
// before the note is cut, the note ends the page (which is then exactly
// 64000 bytes long) and later text is dropped; the cut goes to the debug log.
void kivs_page_write(char *page, std::size_t *length, std::string_view text);

// The same with a formatted text (the format is a literal of ours; values
// go in as %s arguments, escaped by the caller).
[[gnu::format(printf, 3, 4)]] void kivs_page_printf(char *page, std::size_t *length, const char *format, ...);

// True when kivs_page_write has cut the page.
bool kivs_page_was_cut(std::size_t length);

// The length of a page sent without its last character (the template's
// final line end): one less, never below 0.
std::size_t kivs_page_less_one(std::size_t length);

// Appends formatted text to a streamed page. When the page and the text
// would outgrow 64000 bytes, the page goes out first: the header for 200
// with the no-caching lines before the first piece (the request then has
// HTTP_NO_HEADER), then the page's bytes, and the page starts again empty.
// Text larger than the buffer goes out in pieces of it. After a failed send
// nothing more is sent. Returns the number of characters of the text.
[[gnu::format(printf, 4, 5)]] std::size_t hsprintf(http_request *request, char *page, std::size_t *length,
                                                   const char *format, ...);

// text with '"', '&', '<' and '>' written as "&quot;", "&amp;", "&lt;" and
// "&gt;".
std::string kivs_escape_html_chrs(std::string_view text);

// text for a link's value: a blank as '+', letters, digits and "._~/-" as
// they are, every other byte as %XX (upper-case hexadecimal).
std::string kivs_percent_encode(std::string_view text);
