// The HTML page of a help, written from records as the compile holds them
// after its checks (contents regrouped, index sorted).
#include "hlpcOutput.h"
#include "hlpcTestUtil.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace yoztest;

namespace {

// Takes the length from the string, not from the first NUL, so a link can hold its target and its
// label in one text: "usage\0Using <it>" is 5 + 1 + 10 = 16 bytes. The bytes are first copied by
// keep, because the record only points at them and the string passed in is gone after the call.
HelpBlock block(uint8_t type, const std::string &text = "", uint8_t flag = 0) {
  HelpBlock b;
  b.type = type;
  b.flag = flag;
  b.text = HelpText(hlpctest::keep(text), text.size());
  b.length = static_cast<int32_t>(text.size());
  return b;
}

HelpTopic topic(const char *id, const char *title, std::vector<HelpBlock> blocks = {},
                bool isDefault = false) {
  HelpTopic t;
  t.id = hlpctest::keep(id);
  t.title = hlpctest::keep(title);
  t.blocks = std::move(blocks);
  t.isDefault = isDefault;
  return t;
}

// A topicIndex of -1 makes an entry that leads nowhere; the page shows its title in bold instead
// of as a link. Depth counts from 0 for the outermost level.
TocEntry toc(const char *title, int32_t topicIndex, int32_t depth) {
  TocEntry e;
  e.title = hlpctest::keep(title);
  e.topic = topicIndex;
  e.depth = depth;
  return e;
}

// The index is not checked here, so a test can name a topic that does not exist and see what the
// page does with it.
IndexEntry keyword(const char *word, int32_t topicIndex) {
  IndexEntry e;
  e.keyword = hlpctest::keep(word);
  e.topic = topicIndex;
  return e;
}

// The name is what an image block is matched against, while the path is the file whose bytes go
// into the page, so the two may differ. Both are cut to the fixed size of their arrays.
ImageRef image(const char *name, const std::string &path) {
  ImageRef r;
  std::snprintf(r.name, sizeof r.name, "%s", name);
  std::snprintf(r.path, sizeof r.path, "%s", path.c_str());
  return r;
}

// The context must be the vector given to hlpcSetMessageFn together with this function; the text
// is copied, so it may change after the call.
void collect(void *context, const char *text) {
  static_cast<std::vector<std::string> *>(context)->push_back(text);
}

class HtmlPage : public ::testing::Test {
protected:
  void SetUp() override { hlpcSetMessageFn(collect, &messages); }
  // Unhooks collect before the fixture and its messages are destroyed, so that a later message
  // cannot reach a dead vector.
  void TearDown() override { hlpcSetMessageFn(nullptr, nullptr); }

  // The page as written to the scratch file, which is then removed.
  std::string render(const HelpRecords &recs) {
    // The writer replaces this text with the name of the file it made. The target itself must not
    // appear, since putting the page in place is left to the caller.
    char scratch[260] = "x";
    std::string target = dir / "HELP.HTML";
    EXPECT_EQ(hlpcWriteHtml(recs, target.c_str(), scratch, sizeof scratch), 0);
    // The streamed front() is evaluated only when the check fails, so it is not called on an empty
    // vector.
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_FALSE(fileExists(target)) << "the page is left beside its target";
    std::string page = readText(scratch);
    // Some tests render several times in one folder, so each page is cleared away before the next
    // one is made.
    std::remove(scratch);
    return page;
  }

  // The part of a page between two markers (both excluded).
  static std::string between(const std::string &page, const std::string &from,
                             const std::string &to) {
    // Takes the first start marker and then the first end marker after it, so an end marker that
    // also occurs earlier in the page does no harm. Callers need an end marker that does not occur
    // inside the part they want.
    size_t a = page.find(from);
    EXPECT_NE(a, std::string::npos) << from;
    a += from.size();
    size_t b = page.find(to, a);
    EXPECT_NE(b, std::string::npos) << to;
    return page.substr(a, b - a);
  }

  TempDir dir;
  // Filled through collect. The tests that expect a failure read it afterwards, and render
  // requires it to be empty.
  std::vector<std::string> messages;
};

// The start of topic t, titled T, up to its first block: a topic without a
// heading of its own is headed by its title.
const std::string kTopicT = "<div class=\"topic\" id=\"t\" data-title=\"T\">\n"
                            "<h1 class=\"title\">T<a class=\"here\" href=\"#t\" "
                            "title=\"Link to this topic\">#</a></h1>\n";

// Stops inside the title element, so that a test can append the title it expects and carry on from
// there.
const char *const sHead =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<meta name=\"color-scheme\" content=\"light dark\">\n<title>";

// The page with the text of its style sheet and of its script left out (the
// browser test looks at what they do): "<style>\n...</style>".
std::string withoutStyleAndScript(std::string page) {
  for (const char *tag : {"style", "script"}) {
    // The opening marker includes the line break after the tag, which therefore stays in the
    // result in front of the dots.
    std::string open = std::string("<") + tag + ">\n", close = std::string("</") + tag + ">";
    size_t a = page.find(open), b = page.find(close);
    EXPECT_NE(a, std::string::npos) << tag;
    EXPECT_NE(b, std::string::npos) << tag;
    // Replaces only what lies between the tags. The positions are searched afresh for each tag
    // because this replacement moves everything behind it. Without the guard, a missing tag would
    // give replace a meaningless range.
    if (a != std::string::npos && b != std::string::npos && a < b)
      page.replace(a + open.size(), b - a - open.size(), "...");
  }
  return page;
}

} // namespace

TEST_F(HtmlPage, WholePageOfEveryBlockType) {
  // Three bytes make exactly one base64 group, so "abc" appears in the page as YWJj without
  // padding.
  writeText(dir / "PIC.PNG", "abc");
  HelpRecords recs;
  // This topic opens with a heading of its own, so no title heading is put before it. The note
  // flags 0, 1 and 2 select Note, Tip and Warning, and the image flag 1 centres. The heading
  // without text still needs an id and gets "intro-part". The last link has a target but nothing
  // after its NUL, which gives an anchor without text.
  recs.topics.push_back(topic(
      "intro", "Intro & <more>",
      {block(HLPC_BLOCK_H1, "Welcome"), block(HLPC_BLOCK_PARAGRAPH, "a < b & \"c\" 'd'"),
       block(HLPC_BLOCK_LIST_ITEM, "one"), block(HLPC_BLOCK_LIST_ITEM, "two"),
       block(HLPC_BLOCK_LINK, std::string("usage\0Using <it>", 16)), block(HLPC_BLOCK_RULE),
       block(HLPC_BLOCK_NOTE, "n", 0), block(HLPC_BLOCK_NOTE, "t", 1),
       block(HLPC_BLOCK_NOTE, "w", 2), block(HLPC_BLOCK_CODE, "x\n\n<y>"),
       block(HLPC_BLOCK_TABLE, "a  b\nc  d"), block(HLPC_BLOCK_H2, "Two"), block(HLPC_BLOCK_H3),
       block(HLPC_BLOCK_IMAGE, "PIC.PNG", 1), block(HLPC_BLOCK_LINK, std::string("a\"b\0", 4))},
      true));
  // This topic starts with a list item and so gets its title as a heading. Its list is still open
  // when the blocks run out and must be closed before the topic's div.
  recs.topics.push_back(topic("usage", "Usage", {block(HLPC_BLOCK_LIST_ITEM, "last")}));
  // The depths 0, 0, 1, 2, 0 open a list under Section and another under Usage; going back to 0
  // must close both before Back is written. Two entries may lead to the same topic.
  recs.tocEntries = {toc("Intro", 0, 0), toc("Section", -1, 0), toc("Usage", 1, 1),
                     toc("Deeper", 1, 2), toc("Back", 0, 0)};
  // There are only two topics, so index 9 leads nowhere and "lost" is left out of the page.
  recs.indexEntries = {keyword("Intro", 0), keyword("lost", 9), keyword("usage", 1)};
  recs.imageRefs = {image("PIC.PNG", dir / "PIC.PNG")};

  // Compared as one string, so the order of the parts and every line break count. The apostrophes
  // in 'd' stay as they are, while double quotes are escaped in text as well as in attributes.
  std::string expected = std::string(sHead) + "Intro &amp; &lt;more&gt;</title>\n" +
                         "<style>\n...</style>\n</head>\n<body>\n"
                         "<nav>\n<details>\n<summary>Contents and index</summary>\n"
                         "<h3>Contents</h3>\n<ul>\n"
                         "<li><a href=\"#intro\">Intro</a></li>\n"
                         "<li><strong>Section</strong>\n<ul>\n"
                         "<li><a href=\"#usage\">Usage</a>\n<ul>\n"
                         "<li><a href=\"#usage\">Deeper</a></li>\n"
                         "</ul>\n</li>\n"
                         "</ul>\n</li>\n"
                         "<li><a href=\"#intro\">Back</a></li>\n"
                         "</ul>\n"
                         "<h3>Index</h3>\n<ul>\n"
                         "<li><a href=\"#intro\">Intro</a></li>\n"
                         "<li><a href=\"#usage\">usage</a></li>\n"
                         "</ul>\n"
                         "</details>\n</nav>\n<main>\n"
                         "<div class=\"topic\" id=\"intro\" data-title=\"Intro &amp; "
                         "&lt;more&gt;\">\n"
                         "<h1 id=\"intro-welcome\">Welcome<a class=\"here\" "
                         "href=\"#intro-welcome\" title=\"Link to this heading\">#</a></h1>\n"
                         "<p>a &lt; b &amp; &quot;c&quot; 'd'</p>\n"
                         "<ul>\n<li>one</li>\n<li>two</li>\n</ul>\n"
                         "<p><a href=\"#usage\">Using &lt;it&gt;</a></p>\n"
                         "<hr>\n"
                         "<blockquote><strong>Note:</strong> n</blockquote>\n"
                         "<blockquote><strong>Tip:</strong> t</blockquote>\n"
                         "<blockquote><strong>Warning:</strong> w</blockquote>\n"
                         "<pre><code>x\n\n&lt;y&gt;</code></pre>\n"
                         "<div class=\"table\"><table>\n<tr><td>a</td><td>b</td></tr>\n"
                         "<tr><td>c</td><td>d</td></tr>\n</table></div>\n"
                         "<h2 id=\"intro-two\">Two<a class=\"here\" href=\"#intro-two\" "
                         "title=\"Link to this heading\">#</a></h2>\n"
                         "<h3 id=\"intro-part\"><a class=\"here\" href=\"#intro-part\" "
                         "title=\"Link to this heading\">#</a></h3>\n"
                         "<p style=\"text-align:center\"><img src=\"data:image/png;base64,YWJj\" "
                         "alt=\"PIC.PNG\"></p>\n"
                         "<p><a href=\"#a&quot;b\"></a></p>\n"
                         "</div>\n"
                         "<div class=\"topic\" id=\"usage\" data-title=\"Usage\">\n"
                         "<h1 class=\"title\">Usage<a class=\"here\" href=\"#usage\" "
                         "title=\"Link to this topic\">#</a></h1>\n"
                         "<ul>\n<li>last</li>\n</ul>\n"
                         "</div>\n"
                         "</main>\n<script>\n...</script>\n</body>\n</html>\n";
  EXPECT_EQ(withoutStyleAndScript(render(recs)), expected);
}

// The page title is that of the first default topic that has one. In the second case "a" is
// default but untitled, so "b" supplies it and "c" is not reached. In the first case "First" is
// not used, because its topic is not marked as default.
TEST_F(HtmlPage, PageTitleAndIndexHeading) {
  struct Case {
    std::vector<HelpTopic> topics;
    std::vector<IndexEntry> index;
    const char *title;
    bool indexHeading;
  } cases[] = {
      {{topic("a", "First")}, {}, "YOZ Help", false},
      {{topic("a", "", {}, true), topic("b", "Second", {}, true), topic("c", "Third", {}, true)},
       {keyword("k", 5)},
       "Second",
       true},
      {{}, {}, "YOZ Help", false},
  };
  for (const Case &c : cases) {
    HelpRecords recs;
    recs.topics = c.topics;
    recs.indexEntries = c.index;
    std::string page = render(recs);
    EXPECT_EQ(between(page, "<title>", "</title>"), c.title);
    // The heading depends on whether there are index records, not on whether any can be shown:
    // keyword "k" points at topic 5 of three, which leaves an empty list under the heading.
    EXPECT_EQ(page.find("<h3>Index</h3>\n<ul>\n</ul>\n") != std::string::npos, c.indexHeading);
    // Searches the whole page, summary, style sheet and script included, so without index records
    // the word may not occur anywhere.
    EXPECT_EQ(page.find("Index") != std::string::npos, c.indexHeading);
    // Each titled topic without a heading of its own is headed by its title.
    size_t headed = 0;
    // Stepping one past each match keeps the next search from finding the same heading again.
    for (size_t at = 0; (at = page.find("<h1 class=\"title\">", at)) != std::string::npos; ++at)
      ++headed;
    size_t titled = 0;
    // An untitled topic adds nothing, so the second case expects two headings for its three
    // topics.
    for (const HelpTopic &t : c.topics)
      titled += t.title[0] != '\0';
    EXPECT_EQ(headed, titled);
    EXPECT_NE(page.find(c.indexHeading ? "<summary>Contents and index</summary>\n"
                                         "<h3>Contents</h3>\n<ul>\n</ul>\n"
                                       : "<summary>Contents</summary>\n<h3>Contents</h3>\n<ul>\n"
                                         "</ul>\n</details>\n"),
              std::string::npos);
  }
}

// An entry goes under the nearest earlier entry of smaller depth, and to the top level if there is
// none. Skipped levels open no empty lists: with depths 0, 2, 1 both later entries become children
// of e0, and with 3, 2, 1 all three stand at the top.
TEST_F(HtmlPage, ContentsNesting) {
  struct Case {
    std::vector<int> depths;
    const char *nav;
  } cases[] = {
      {{0, 1, 1, 0},
       "<li><a href=\"#t\">e0</a>\n<ul>\n<li><a href=\"#t\">e1</a></li>\n"
       "<li><a href=\"#t\">e2</a></li>\n</ul>\n</li>\n<li><a href=\"#t\">e3</a></li>\n"},
      {{2, 0}, "<li><a href=\"#t\">e0</a></li>\n<li><a href=\"#t\">e1</a></li>\n"},
      {{0, 2, 1},
       "<li><a href=\"#t\">e0</a>\n<ul>\n<li><a href=\"#t\">e1</a></li>\n"
       "<li><a href=\"#t\">e2</a></li>\n</ul>\n</li>\n"},
      {{0, 1, 2, 0, 1},
       "<li><a href=\"#t\">e0</a>\n<ul>\n<li><a href=\"#t\">e1</a>\n<ul>\n"
       "<li><a href=\"#t\">e2</a></li>\n</ul>\n</li>\n</ul>\n</li>\n"
       "<li><a href=\"#t\">e3</a>\n<ul>\n<li><a href=\"#t\">e4</a></li>\n</ul>\n</li>\n"},
      {{3, 2, 1},
       "<li><a href=\"#t\">e0</a></li>\n<li><a href=\"#t\">e1</a></li>\n"
       "<li><a href=\"#t\">e2</a></li>\n"},
  };
  for (const Case &c : cases) {
    HelpRecords recs;
    recs.topics.push_back(topic("t", "T"));
    for (size_t i = 0; i < c.depths.size(); ++i)
      recs.tocEntries.push_back(toc(("e" + std::to_string(i)).c_str(), 0, c.depths[i]));
    // Nested lists end in the same closing tag, so the end marker reaches on to the end of the nav
    // element to find the outermost one.
    EXPECT_EQ(between(render(recs), "<h3>Contents</h3>\n<ul>\n", "</ul>\n</details>\n</nav>"),
              c.nav);
  }
}

// Items that follow each other share one list. The paragraph must close it, and the items after it
// must open a new one, which in turn is closed at the end of the topic.
TEST_F(HtmlPage, ListsCloseAroundOtherBlocks) {
  HelpRecords recs;
  std::vector<HelpBlock> blocks;
  for (const char *t : {"i1", "i2", "i3"})
    blocks.push_back(block(HLPC_BLOCK_LIST_ITEM, t));
  blocks.push_back(block(HLPC_BLOCK_PARAGRAPH, "p"));
  for (const char *t : {"i4", "i5"})
    blocks.push_back(block(HLPC_BLOCK_LIST_ITEM, t));
  recs.topics.push_back(topic("t", "T", blocks));
  EXPECT_EQ(between(render(recs), kTopicT, "</div>\n"),
            "<ul>\n<li>i1</li>\n<li>i2</li>\n<li>i3</li>\n</ul>\n<p>p</p>\n"
            "<ul>\n<li>i4</li>\n<li>i5</li>\n</ul>\n");
}

TEST_F(HtmlPage, EscapesEveryCharacterWhereverItStands) {
  // Each character that must be escaped, at every place in texts longer and
  // shorter than a machine word, next to its kind and to bytes above 127.
  HelpRecords recs;
  std::vector<HelpBlock> blocks;
  std::string expected;
  // The two-byte letter stands at offsets 10 and 11, so texts longer than ten bytes carry bytes
  // above 127.
  const std::string plain = "abcdefghij\xc3\xa9klmnopqrstuvwxyz0123456789'";
  for (char special : {'&', '<', '>', '"'}) {
    for (size_t len = 1; len <= 20; ++len) {
      for (size_t at = 0; at < len; ++at) {
        // Cuts by bytes: at length 11 only the first half of the two-byte letter is left, and it
        // is expected in the page unchanged.
        std::string text = plain.substr(0, len);
        text[at] = special;
        // Puts a second one two places on, with one ordinary byte between: length 5 at place 1
        // gives "a&c&e". Near the end of the text there is no room and only one is set.
        if (at + 2 < len)
          text[at + 2] = special;
        std::string escaped;
        for (char c : text)
          escaped += c == '&'   ? "&amp;"
                     : c == '<' ? "&lt;"
                     : c == '>' ? "&gt;"
                     : c == '"' ? "&quot;"
                                : std::string(1, c);
        // Each length gives as many texts as it has places, 210 for the lengths 1 to 20, so the
        // four characters make 840 paragraphs, all checked in one rendering.
        blocks.push_back(block(HLPC_BLOCK_PARAGRAPH, text));
        expected += "<p>" + escaped + "</p>\n";
      }
    }
  }
  recs.topics.push_back(topic("t", "T", blocks));
  EXPECT_EQ(between(render(recs), kTopicT, "</div>\n"), expected);
}

TEST_F(HtmlPage, ImagesAsDataAddresses) {
  // Files of one and two bytes leave an unfinished base64 group, which is filled up with two and
  // one equals signs.
  writeText(dir / "ONE", "a");
  writeText(dir / "TWO", "ab");
  writeText(dir / "EMPTY.GIF", "");
  std::string all;
  // All 256 byte values, zero included, so the file must be read as binary. As 256 is 85 times 3
  // plus 1, the result ends in two equals signs.
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<char>(i));
  writeText(dir / "ALL.jpeg", all);
  // Names match without regard to case, and a backslash counts as a slash, but the alt text keeps
  // the block's own spelling. The media type follows the extension, with bmp for anything unknown
  // or without one; the dot in "d.png/x" belongs to the folder and does not count. A name without
  // a record reads "not found", a record whose file is absent "could not be read".
  struct Case {
    const char *name; // as the image block names it
    const char *file; // the ImageRef's name
    uint8_t flag;
    std::string written;
  } cases[] = {
      {"PIC.PNG", "pic.png", 0,
       "<p><img src=\"data:image/png;base64,YWJj\" alt=\"PIC.PNG\"></p>\n"},
      {"sub\\pic.png", "SUB/PIC.PNG", 2,
       "<p style=\"text-align:right\"><img src=\"data:image/png;base64,YWJj\" "
       "alt=\"sub\\pic.png\"></p>\n"},
      {"x.JPG", "x.JPG", 0, "<p><img src=\"data:image/jpeg;base64,YWJj\" alt=\"x.JPG\"></p>\n"},
      {"x.gif", "x.gif", 1,
       "<p style=\"text-align:center\"><img src=\"data:image/gif;base64,YWJj\" "
       "alt=\"x.gif\"></p>\n"},
      {"x.bmp", "x.bmp", 0, "<p><img src=\"data:image/bmp;base64,YWJj\" alt=\"x.bmp\"></p>\n"},
      {"x.ico", "x.ico", 0, "<p><img src=\"data:image/bmp;base64,YWJj\" alt=\"x.ico\"></p>\n"},
      {"d.png/x", "d.png/x", 0,
       "<p><img src=\"data:image/bmp;base64,YWJj\" alt=\"d.png/x\"></p>\n"},
      {"ONE", "ONE", 0, "<p><img src=\"data:image/bmp;base64,YQ==\" alt=\"ONE\"></p>\n"},
      {"TWO", "TWO", 0, "<p><img src=\"data:image/bmp;base64,YWI=\" alt=\"TWO\"></p>\n"},
      {"EMPTY.GIF", "EMPTY.GIF", 0,
       "<p><img src=\"data:image/gif;base64,\" alt=\"EMPTY.GIF\"></p>\n"},
      {"ALL.jpeg", "ALL.jpeg", 0,
       "<p><img src=\"data:image/jpeg;base64,"
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
       "P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+"
       "AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/"
       "wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==\" "
       "alt=\"ALL.jpeg\"></p>\n"},
      {"gone.png", "other.png", 0, "<p><em>[Image: gone.png not found]</em></p>\n"},
      {"a&b.png", "A&B.PNG", 0,
       "<p><img src=\"data:image/png;base64,YWJj\" alt=\"a&amp;b.png\"></p>\n"},
      {"MISSING.BMP", "MISSING.BMP", 0, "<p><em>[Image: MISSING.BMP could not be read]</em></p>\n"},
  };
  writeText(dir / "ABC", "abc");
  for (const Case &c : cases) {
    HelpRecords recs;
    std::string path = dir / c.file;
    // Names with no file of their own borrow the bytes of ABC, which is why most cases show YWJj.
    // MISSING.BMP keeps its path so that opening it fails.
    if (!fileExists(path) && std::strcmp(c.file, "MISSING.BMP") != 0)
      path = dir / "ABC";
    recs.imageRefs.push_back(image(c.file, path));
    // Shown twice: the second showing must match the first.
    recs.topics.push_back(
        topic("t", "T",
              {block(HLPC_BLOCK_IMAGE, c.name, c.flag), block(HLPC_BLOCK_IMAGE, c.name, c.flag)}));
    // As render allows no messages, an image that is unknown or cannot be read shows only in the
    // page and does not make the writing fail.
    EXPECT_EQ(between(render(recs), kTopicT, "</div>\n"), c.written + c.written) << c.name;
  }
}

TEST_F(HtmlPage, FailuresLeaveNoScratchFile) {
  HelpRecords recs;
  // Long enough that the page goes far beyond the 4,096 bytes allowed further down.
  recs.topics.push_back(topic("t", "T", {block(HLPC_BLOCK_PARAGRAPH, std::string(100000, 'x'))}));

  // No folder to put the scratch file in.
  char scratch[260] = "stale";
  std::string target = dir / "NOPE/HELP.HTML";
  EXPECT_EQ(hlpcWriteHtml(recs, target.c_str(), scratch, sizeof scratch), 1);
  // The name is emptied on failure, so the caller has no leftover name to move or remove.
  EXPECT_STREQ(scratch, "");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "error: cannot make a temp file for '" + target + "': No such file or directory");

  // A page that cannot be written whole (the file size limit stands in for
  // a full disk): reported, and the partial scratch file removed.
  messages.clear();
  target = dir / "HELP.HTML";
  // Stands for the page of an earlier run, which a failed write must leave untouched.
  writeText(target, "old page");
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. With it ignored, the
  // write fails with an error that the writer can report.
  auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  // Starts from the old values so that only the soft limit changes; lowering the hard limit could
  // not be undone without privileges.
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int result = hlpcWriteHtml(recs, target.c_str(), scratch, sizeof scratch);
  // Limit and signal are put back before anything is checked, so a failing check cannot leave them
  // in force for later tests.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  EXPECT_EQ(result, 1);
  EXPECT_STREQ(scratch, "");
  ASSERT_EQ(messages.size(), 1u);
  // Asks whether the message begins with this text; only the start of the scratch file's name is
  // fixed.
  EXPECT_EQ(messages[0].rfind("error: cannot write " + dir.path() + "/HELP.", 0), 0u)
      << messages[0];
  EXPECT_NE(messages[0].find(": File too large"), std::string::npos) << messages[0];
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"HELP.HTML"});
  EXPECT_EQ(readText(target), "old page");
}

TEST_F(HtmlPage, TablesWhereTheColumnsLineUp) {
  // A table is drawn as one where a gap of two or more blanks runs down the
  // same place of every line; anything else stays preformatted.
  struct Case {
    // In the first case the blanks shared by all lines are places 5 and 6, so the second column
    // starts at 7; a line of blanks alone gives no row and does not break the gap. In the second,
    // the shared gap is places 3 and 4 counted in characters; counted in bytes, only place 5 would
    // be shared. In the last, the lines share only single blanks, so the text stays preformatted.
    std::string source;
    std::string written;
  } cases[] = {
      {"name   size\nA.EXE  10\nB      \n  \nC      3",
       "<div class=\"table\"><table>\n<tr><td>name</td><td>size</td></tr>\n"
       "<tr><td>A.EXE</td><td>10</td></tr>\n<tr><td>B</td><td></td></tr>\n"
       "<tr><td>C</td><td>3</td></tr>\n</table></div>\n"},
      // Characters, not bytes, line up; a tab runs to the next eighth place.
      {"\xc3\xa9t\xc3\xa9  <b>\nab    c&d\nx\ty",
       "<div class=\"table\"><table>\n<tr><td>\xc3\xa9t\xc3\xa9</td><td>&lt;b&gt;</td></tr>\n"
       "<tr><td>ab</td><td>c&amp;d</td></tr>\n<tr><td>x</td><td>y</td></tr>\n</table></div>\n"},
      {"  indented  text", "<div class=\"table\"><table>\n<tr><td>indented</td><td>text</td></tr>"
                           "\n</table></div>\n"},
      {"one column\nof words", "<pre>one column\nof words</pre>\n"},
      {".topic ID    begin\n.image NAME [center]\n.hr          rule",
       "<pre>.topic ID    begin\n.image NAME [center]\n.hr          rule</pre>\n"},
      {"a b  c\na bc d", "<pre>a b  c\na bc d</pre>\n"},
  };
  for (const Case &c : cases) {
    HelpRecords recs;
    recs.topics.push_back(topic("t", "T", {block(HLPC_BLOCK_TABLE, c.source)}));
    // A drawn table ends in a closing div of its own, so the end marker takes in the end of main
    // as well.
    EXPECT_EQ(between(render(recs), kTopicT, "</div>\n</main>"), c.written) << c.source;
  }
}

TEST_F(HtmlPage, HeadingIdsAreUniqueOnThePage) {
  // Heading ids come from the topic's id and the heading's words; a clash
  // with a topic id or an earlier heading takes the next free number.
  HelpRecords recs;
  // Letters are lowered, other ASCII characters between words shrink to one hyphen, and those at
  // the ends are dropped, while bytes above 127 stay. The first two headings thus both give
  // "a-setup-use", and the second becomes "a-setup-use-2".
  recs.topics.push_back(
      topic("a", "",
            {block(HLPC_BLOCK_H1, "Setup & Use"), block(HLPC_BLOCK_H2, "setup use"),
             block(HLPC_BLOCK_H3, "  Caf\xc3\xa9!  ")}));
  recs.topics.push_back(topic("a-setup-use-3", "", {block(HLPC_BLOCK_H2, "Intro")}));
  std::string page = render(recs);
  for (const char *id : {"a-setup-use", "a-setup-use-2", "a-caf\xc3\xa9", "a-setup-use-3-intro"}) {
    std::string h = std::string(" id=\"") + id + "\">";
    EXPECT_NE(page.find(h), std::string::npos) << id;
    // The heading's link to itself must use the id after numbering, or it would lead to the
    // earlier heading.
    EXPECT_NE(page.find(std::string("href=\"#") + id + "\""), std::string::npos) << id;
  }
  EXPECT_EQ(page.find(" data-title="), std::string::npos) << "a topic without a title has none";
}

TEST_F(HtmlPage, LinksIntoTheJoinedHelpLeadToItsPage) {
  HelpRecords recs;
  // The lengths count the NUL between target and label: 3 + 1 + 4 and 10 + 1 + 4. "own" is a topic
  // of this help and stays a link within the page in every case; "pkg-keygen" is not, so it is
  // looked for in the joined page if one is named.
  recs.topics.push_back(topic("own", "Own",
                              {block(HLPC_BLOCK_LINK, std::string("own\0here", 8)),
                               block(HLPC_BLOCK_LINK, std::string("pkg-keygen\0Keys", 15))}));
  // The page name is turned into an address: backslashes become slashes, blanks %20 and the number
  // sign %23, as a bare one would begin the fragment too early. The ampersand is then escaped for
  // the attribute.
  struct Case {
    const char *page; // null: none named
    const char *joined;
  } cases[] = {
      {nullptr, "<p><a href=\"#pkg-keygen\">Keys</a></p>\n"},
      {"YOZ.HTML", "<p><a href=\"YOZ.HTML#pkg-keygen\">Keys</a></p>\n"},
      {"..\\Tools help\\A&B #1.HTML",
       "<p><a href=\"../Tools%20help/A&amp;B%20%231.HTML#pkg-keygen\">Keys</a></p>\n"},
  };
  for (const Case &c : cases) {
    joinsHtml = c.page;
    std::string page = render(recs);
    // The setting is global, so it is cleared before the checks and does not reach into other
    // tests.
    joinsHtml = nullptr;
    EXPECT_EQ(between(page, "title=\"Link to this topic\">#</a></h1>\n", "</div>"),
              std::string("<p><a href=\"#own\">here</a></p>\n") + c.joined)
        << (c.page ? c.page : "none");
  }
}
