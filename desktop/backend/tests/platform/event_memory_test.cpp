#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/linux/event_memory.hpp"

namespace {

using vantelo::platform::gtk::EventMemory;

std::string read_back(int fd, std::size_t length) {
  std::string bytes(length, '\0');
  EXPECT_EQ(::pread(fd, bytes.data(), length, 0), static_cast<ssize_t>(length));
  return bytes;
}

TEST(EventMemory, ABufferIsReusedOnlyOnceItsReaderIsDone) {
  EventMemory memory;
  const std::string large(3 << 20, 'x');
  auto first = memory.fill_as_ascii(large);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(read_back(first->fd, large.size()), large);

  // While the first is out, the next payload gets a buffer of its own.
  auto second = memory.fill_as_ascii("{\"short\":true}");
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->fd, first->fd);
  EXPECT_EQ(read_back(first->fd, 16), std::string(16, 'x'));
  EXPECT_EQ(read_back(second->fd, 14), "{\"short\":true}");

  // Back from the reader, the larger buffer carries the next payload from its start.
  memory.release(first->slot);
  auto third = memory.fill_as_ascii("[1,2,3]");
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->fd, first->fd);
  EXPECT_EQ(read_back(third->fd, 7), "[1,2,3]");
  EXPECT_EQ(memory.buffer_count(), 2u);
}

TEST(EventMemory, APayloadBeyondAsciiIsWrittenEscaped) {
  EventMemory memory;
  auto filled = memory.fill_as_ascii("{\"t\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}");
  ASSERT_TRUE(filled) << filled.error();
  const std::string written = R"({"t":"caf\u00e9 \ud83d\ude00"})";
  EXPECT_EQ(filled->length, written.size());
  EXPECT_EQ(read_back(filled->fd, filled->length), written);
}

TEST(EventMemory, OnlyAFewFreeBuffersOutliveABacklog) {
  EventMemory memory;
  std::vector<EventMemory::Filled> out;
  for (int i = 0; i < 6; ++i) {
    auto filled = memory.fill_as_ascii("event " + std::to_string(i));
    ASSERT_TRUE(filled) << filled.error();
    out.push_back(*filled);
  }
  EXPECT_EQ(memory.buffer_count(), 6u);
  // Released in the order the reader gets through them: the ones still out
  // keep their files.
  for (int i = 0; i < 5; ++i) {
    memory.release(out[static_cast<std::size_t>(i)].slot);
  }
  EXPECT_EQ(read_back(out[5].fd, 7), "event 5");
  memory.release(out[5].slot);
  EXPECT_EQ(memory.buffer_count(), 2u);
  auto next = memory.fill_as_ascii("again");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(read_back(next->fd, 5), "again");
}

} // namespace
