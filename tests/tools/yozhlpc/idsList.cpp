// The topic id list: written for another help to join this one, and read
// back when a help joins another.
#include "hlpcOutput.h"
#include "hlpcTestUtil.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace yoztest;

namespace {

// The context is the fixture's messages vector, handed over in SetUp.
void collect(void *context, const char *text) {
  static_cast<std::vector<std::string> *>(context)->push_back(text);
}

class TopicIds : public ::testing::Test {
protected:
  void SetUp() override { hlpcSetMessageFn(collect, &messages); }
  void TearDown() override {
    hlpcSetMessageFn(nullptr, nullptr);
    // The joined ids outlive a test, so without this the next one could find ids it never loaded.
    joinedIdsFree();
  }

  // Fills in nothing but the ids, in the order given and with duplicates kept. They go through
  // keep because the records only point at them.
  static HelpRecords withTopics(std::vector<const char *> ids) {
    HelpRecords recs;
    for (const char *id : ids) {
      HelpTopic t;
      t.id = hlpctest::keep(id);
      recs.topics.push_back(t);
    }
    return recs;
  }

  TempDir dir;
  std::vector<std::string> messages;
};

} // namespace

TEST_F(TopicIds, WritesOneLinePerTopicInOrder) {
  std::string path = dir / "HELP.IDS";
  // Longer than the new list, so a write that did not cut the file would leave a tail behind.
  writeText(path, "an older and much longer list of ids\nthat must not survive\n");
  ASSERT_EQ(hlpcWriteIds(withTopics({"zeta", "alpha", "zeta", "a b"}), path.c_str()), 0);
  EXPECT_EQ(readText(path), "zeta\nalpha\nzeta\na b\n");
  EXPECT_EQ(messages, std::vector<std::string>{"Topic IDs: wrote " + path});
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"HELP.IDS"});

  // No topics is not an error: the file is still written, and the earlier ids are gone from it.
  ASSERT_EQ(hlpcWriteIds(withTopics({}), path.c_str()), 0);
  EXPECT_TRUE(fileExists(path));
  EXPECT_EQ(readText(path), "");
}

TEST_F(TopicIds, AFailedWriteKeepsTheOldList) {
  // A list that cannot be replaced (read-only; refused even for root) and one
  // whose folder is missing: reported, and the old list is whole.
  std::string path = dir / "HELP.IDS";
  writeText(path, "old\n");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  std::string missing = dir / "NOPE/HELP.IDS";
  // Both failures give the same message, without the system's reason.
  for (const std::string &p : {path, missing}) {
    messages.clear();
    EXPECT_EQ(hlpcWriteIds(withTopics({"new"}), p.c_str()), 1);
    EXPECT_EQ(messages, std::vector<std::string>{"error: cannot write the topic list '" + p + "'"});
  }
  EXPECT_EQ(readText(path), "old\n");
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"HELP.IDS"});
}

TEST_F(TopicIds, ReadsAJoinedList) {
  std::string path = dir / "JOINED.IDS";
  std::string longLine(5000, 'q');
  // Blanks, tabs and a carriage return at the end of a line are dropped, but leading blanks belong
  // to the id. A number sign begins a comment only in the first column, and an id ends at a NUL.
  writeText(path, "# a comment\n"
                  "\n"
                  "zeta  \t\r\n"
                  "  lead\n"
                  "Alpha\n"
                  "alpha\n"
                  "with space\n"
                  " # not a comment\n" +
                      longLine + "\n" + std::string("nul\0hidden\n", 11) + "last without line end");
  ASSERT_TRUE(loadJoinedIds(path.c_str()));
  EXPECT_TRUE(messages.empty());
  for (const char *id : {"zeta", "  lead", "Alpha", "alpha", "with space", " # not a comment",
                         "nul", "last without line end"})
    EXPECT_TRUE(joinedHas(id)) << id;
  // Ids match whole and with regard to case, so neither a beginning of one nor another spelling is
  // found.
  for (const char *id :
       {"# a comment", "", "zeta  ", "lead", "ALPHA", "alph", "alphas", "with", "hidden", "q"})
    EXPECT_FALSE(joinedHas(id)) << id;
  // The first 4,096 bytes of a longer line are the id; the rest is no id.
  EXPECT_TRUE(joinedHas(longLine.substr(0, 4096).c_str()));
  // 5,000 less 4,096 leaves 904 bytes, which would be found here if the rest were taken for a line
  // of its own.
  EXPECT_FALSE(joinedHas(longLine.substr(0, 904).c_str()));
  EXPECT_FALSE(joinedHas(longLine.c_str()));

  // Loading again drops the ids of the earlier list.
  writeText(path, "other\n");
  ASSERT_TRUE(loadJoinedIds(path.c_str()));
  EXPECT_TRUE(joinedHas("other"));
  EXPECT_FALSE(joinedHas("zeta"));
  joinedIdsFree();
  EXPECT_FALSE(joinedHas("other"));
}

TEST_F(TopicIds, AMissingJoinedListIsReported) {
  std::string path = dir / "NONE.IDS";
  EXPECT_FALSE(loadJoinedIds(path.c_str()));
  EXPECT_EQ(messages, std::vector<std::string>{"error: cannot read the topic list '" + path +
                                               "': No such file or directory"});
  // After a failed load no id is known, so a lookup is still allowed and answers no.
  EXPECT_FALSE(joinedHas("anything"));
}

TEST_F(TopicIds, WrittenListReadsBack) {
  std::string path = dir / "HELP.IDS";
  // Unsorted and with "b" twice, because the writer neither sorts nor removes duplicates and the
  // reader has to cope with both.
  std::vector<const char *> ids = {"m", "b", "#hash", "a", "b", "z-9", "UPPER"};
  ASSERT_EQ(hlpcWriteIds(withTopics(ids), path.c_str()), 0);
  ASSERT_TRUE(loadJoinedIds(path.c_str()));
  for (const char *id : ids) {
    // A line beginning with # reads as a comment.
    EXPECT_EQ(joinedHas(id), id[0] != '#') << id;
  }
  EXPECT_FALSE(joinedHas("upper"));
}
