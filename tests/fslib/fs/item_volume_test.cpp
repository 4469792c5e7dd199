// Item properties on a real ext4 volume and a tmpfs inside it, checked
// against what stat, lsattr and the kernel say. Root only.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fslib/fs/item.h"
#include "tests/fslib/fs/volumes.h"

namespace {

using namespace VX::FS;
using quorbit::u8string;

u8string raw(const std::string& s) { return u8string(s.begin(), s.end()); }
Item itemAt(const std::string& p) { return Item(raw(p)); }

// Splits stat's output at each bar. An empty field between two bars is kept as an empty string, so
// later indexes don't shift. A command that prints nothing gives an empty vector, which the
// callers' size checks catch before they index into it.
std::vector<std::string> fields(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string f;
  while (std::getline(ss, f, '|')) out.push_back(f);
  // With the bar as delimiter, getline leaves stat's final newline on the last field: "10|1\n"
  // gives "10" and "1\n", trimmed here to "1". The two empty checks come first because back() on
  // an empty vector or string is undefined.
  if (!out.empty() && !out.back().empty() && out.back().back() == '\n') out.back().pop_back();
  return out;
}

// Rounds towards minus infinity, as stat's whole seconds do, since the kernel keeps the nanosecond
// part positive. One microsecond before the epoch gives -((1 + 999999) / 1000000) = -1, where
// plain division would give 0.
int64_t seconds(const Time& t) {
  const int64_t us = t.time_since_epoch().count();
  return us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
}

class VolumeTest : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running. The volumes are a member, so they have
  // been constructed, or have failed to be, by the time this asks.
  void SetUp() override {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root";
    if (!vol_.ok()) GTEST_SKIP() << "no loop device or mount";
  }
  // Makes one entry of each type that checkSamples looks for, under the names it expects. The
  // ASSERT macros need a function that returns void, and a failure leaves this helper rather than
  // the calling test.
  void makeSamples(const std::string& dir) {
    // The temporary stream closes at the end of the statement, so the ten bytes are in the file
    // before anything measures it.
    std::ofstream(dir + "/file") << "0123456789";
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0750), 0);
    ASSERT_EQ(symlink("file", (dir + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0640), 0);
    ASSERT_EQ(mknod((dir + "/device").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const std::string sp = dir + "/socket";
    // sun_path is a fixed array. Strictly less leaves room for the terminating zero that the copy
    // below takes along with size() + 1.
    ASSERT_LT(sp.size(), sizeof sa.sun_path);
    memcpy(sa.sun_path, sp.c_str(), sp.size() + 1);
    // Binding is what creates the socket's entry in the folder. The entry outlives the descriptor,
    // so closing it below leaves the sample in place.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    close(s);
    // Owner and group get different numbers, so a reading that swapped the two would show.
    ASSERT_EQ(lchown((dir + "/file").c_str(), 1234, 5678), 0);
  }
  // Each sample against stat(1): type, size, links, owner, mode, times,
  // birth time, device and mount point.
  void checkSamples(const std::string& dir, const std::string& mountPoint) {
    struct Case {
      const char* name;
      property_id type;
    };
    const Case cases[] = {
        {"file", property_id::is_file},         {"folder", property_id::is_directory},
        {"link", property_id::is_link},         {"fifo", property_id::is_pipe},
        {"socket", property_id::is_socket},     {"device", property_id::is_char_device},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(dir) + "/" + c.name);
      const std::string path = dir + "/" + c.name;
      // stat runs before the item is read, which the access time check relies on. It doesn't
      // follow links, so the link sample is described by its own data. Fields 0 to 4 are size,
      // links, owner, group and octal mode, 5 to 8 the access, modification, change and birth
      // seconds, 9 the device, 10 and 11 the block count and its unit.
      auto f = fields(sktest::run_output("stat -c '%s|%h|%u|%g|%a|%X|%Y|%Z|%W|%d|%b|%B' '" + path + "'"));
      ASSERT_EQ(f.size(), 12u);
      Item item = itemAt(path);
      std::shared_ptr<VX::Error> err;
      PropertyRequest all;
      // Asks for every number below kPropertyCount, including ids that can't be answered, so the
      // error checked at the end of the loop body must appear.
      for (uint32_t id = 0; id < kPropertyCount; ++id) all.insert(static_cast<property_id>(id));
      PropertyValues v = item->getProperties(all, &err);
      EXPECT_EQ(item_type::shared().value(v[property_id::item_type]), c.type);
      const size_info size = item_size::shared().value(v[property_id::item_size]);
      EXPECT_EQ(std::to_string(size.size), f[0]);
      // Compared in bytes because the units could differ: the item counts blocks of 512, while
      // stat names its own unit. Eight blocks of 512 are 4096 bytes on both sides.
      EXPECT_EQ(std::to_string(size.blocks * 512), std::to_string(std::stoull(f[10]) * std::stoull(f[11])));
      EXPECT_EQ(std::to_string(hardlink_count::shared().value(v[property_id::hardlink_count])), f[1]);
      // The property holds a general type. The cast gives null for any other kind of security
      // information, and the assertion stops before it is used.
      auto* sec = dynamic_cast<POSIXSecurityInformation*>(security_info::shared().value(v[property_id::security_info]).get());
      ASSERT_TRUE(sec);
      EXPECT_EQ(std::to_string(sec->uid), f[2]);
      EXPECT_EQ(std::to_string(sec->gid), f[3]);
      // stat prints the mode in octal, so "640" must be parsed as base 8, giving 416. It leaves
      // out the file type, so the item's mode has to hold the permission bits alone.
      EXPECT_EQ(std::stoul(f[4], nullptr, 8), sec->mode);
      // Anything that reads the entry between the two looks (another test
      // walking /tmp) moves its access time on, never back.
      {
        const long long was = std::stoll(f[5]);
        const long long now = static_cast<long long>(seconds(content_access_date::shared().value(v[property_id::content_access_date])));
        EXPECT_GE(now, was);
        EXPECT_LE(now - was, 60);
      }
      EXPECT_EQ(std::to_string(seconds(content_modification_date::shared().value(v[property_id::content_modification_date]))),
                f[6]);
      EXPECT_EQ(
          std::to_string(seconds(metadata_modification_date::shared().value(v[property_id::metadata_modification_date]))),
          f[7]);
      // Where the file system keeps no birth time, stat prints 0 or a dash. The property must then
      // be absent, not present with a zero date.
      if (f[8] == "0" || f[8] == "-") {
        EXPECT_EQ(v.count(property_id::creation_date), 0u);
      } else {
        EXPECT_EQ(std::to_string(seconds(creation_date::shared().value(v[property_id::creation_date]))), f[8]);
      }
      auto* vid = dynamic_cast<POSIXVolumeIdentifier*>(volume_identifier::shared().value(v[property_id::volume_identifier]).get());
      ASSERT_TRUE(vid);
      EXPECT_EQ(std::to_string(vid->device), f[9]);
      // The stat line has no field to compare this with, so the check asks for a nonzero value and
      // no more.
      EXPECT_NE(vid->fsid, 0u);
      EXPECT_EQ(volume_path::shared().value(v[property_id::volume_path]).str(), mountPoint);
      // The samples lie inside a mount but are not mount points themselves.
      EXPECT_FALSE(is_volume::shared().value(v[property_id::is_volume]));
      EXPECT_FALSE(is_mount_trigger::shared().value(v[property_id::is_mount_trigger]));
      EXPECT_FALSE(volume_is_readonly::shared().value(v[property_id::volume_is_readonly]));
      // ext4 can put flags of its own on a new file, such as the one for extents. The word is
      // expected to hold flags with a BSD bit, so it still reads as zero.
      EXPECT_EQ(attribute_flags::shared().value(v[property_id::attribute_flags]).flags, 0u);
      // Not read here: the four unknowable ids, and the birth time where missing.
      ASSERT_TRUE(err);
      // getProperties returns what it could read and reports the rest through err: the user info
      // holds a map from each unset id to its error. The cast throws if the stored type is a
      // different one.
      const auto& unset = boost::any_cast<const PropertyErrors&>(*err->userInfoValue("vx.fs.item.unset_pids"));
      for (property_id id : {property_id::is_extension_hidden, property_id::volume_is_casesensitive,
                             property_id::uniform_type_identifier, property_id::localized_type_description,
                             property_id::null_property})
        EXPECT_EQ(unset.count(id), 1u) << static_cast<int>(id);
      for (const auto& [id, e] : unset) EXPECT_EQ(e.code(), -2) << static_cast<int>(id);
      // No requested id may vanish: it has a value or an error. A missing birth time moves one id
      // from the first count to the second and leaves the sum alone.
      EXPECT_EQ(v.size() + unset.size(), kPropertyCount);
    }
  }

  // The test framework builds a new fixture object for each test, so each gets its own Volumes.
  fstest::Volumes vol_;
};

TEST_F(VolumeTest, ReadsMatchStatOnExt4AndTmpfs) {
  makeSamples(vol_.root());
  // The samples sit directly in the mounted folder, so the same path serves as their folder and as
  // the expected mount point.
  checkSamples(vol_.root(), vol_.root());
  makeSamples(vol_.tmpfs());
  checkSamples(vol_.tmpfs(), vol_.tmpfs());

  // Volume sizes as statvfs counts them (f_blocks x f_frsize). The samples'
  // delayed allocation is flushed first, or writeback under load moves the
  // free count between the two reads.
  // The journal and lazy initialisation can still move the free count, so
  // the two reads are repeated until they were taken between the same
  // changes; a wrong count never matches.
  ASSERT_EQ(sktest::run_quiet("sync -f '" + vol_.root() + "'"), 0);
  std::vector<std::string> f;
  size_info total{}, avail{};
  // Up to 20 rounds, 100 ms apart, so about two seconds of waiting at most. The values of the last
  // round stay in f, total and avail, and if none matched, the free block check below fails with
  // them.
  for (int attempt = 0; attempt < 20; attempt++) {
    // %a counts the blocks open to ordinary users, not the larger number that includes root's
    // reserve, so the free size must be counted the same way.
    f = fields(sktest::run_output("stat -f -c '%S|%b|%a' '" + vol_.root() + "'"));
    ASSERT_EQ(f.size(), 3u);
    // Asked through a file on the volume, which shows that the volume's sizes can be read from any
    // item there, not just from its mount point.
    total = readValue<volume_size>(itemAt(vol_.root() + "/file"));
    avail = readValue<volume_size_free>(itemAt(vol_.root() + "/file"));
    if (std::to_string(avail.blocks) == f[2]) break;
    usleep(100000);
  }
  EXPECT_EQ(std::to_string(total.blockSize), f[0]);
  EXPECT_EQ(std::to_string(total.blocks), f[1]);
  EXPECT_EQ(total.size, total.blocks * total.blockSize);
  EXPECT_EQ(std::to_string(avail.blocks), f[2]);

  // Mount points are volumes; the two volumes have different identifiers.
  EXPECT_TRUE(readValue<is_volume>(itemAt(vol_.root())));
  EXPECT_TRUE(readValue<is_volume>(itemAt(vol_.tmpfs())));
  EXPECT_TRUE(isVolumeOrMountTrigger(itemAt(vol_.tmpfs())));
  EXPECT_FALSE(isVolumeOrMountTrigger(itemAt(vol_.root() + "/folder")));
  // equals compares the identifiers by content, so two separately read objects can match. The pair
  // here lies on different volumes, the pair below on the same one.
  EXPECT_FALSE(readValue<volume_identifier>(itemAt(vol_.root()))
                   ->equals(*readValue<volume_identifier>(itemAt(vol_.tmpfs() + "/file"))));
  EXPECT_TRUE(readValue<volume_identifier>(itemAt(vol_.root()))
                  ->equals(*readValue<volume_identifier>(itemAt(vol_.root() + "/folder"))));

  // Inside the folder textually, but on another volume.
  Item root = itemAt(vol_.root());
  struct Case {
    std::string item;
    bool inside;
  };
  // The paths with "new" don't exist, so the answer can't come from looking at the item itself.
  // The tmpfs is mounted below the root, so its paths begin with the root's path and a comparison
  // of text alone would call them inside.
  const Case cases[] = {
      {vol_.root() + "/file", true},       {vol_.root() + "/new", true},
      {vol_.root() + "/new/deeper", true}, {vol_.tmpfs() + "/file", false},
      {vol_.tmpfs() + "/new", false},      {vol_.tmpfs(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isInsideFolder(itemAt(c.item), root), c.inside) << c.item;
}

TEST_F(VolumeTest, LinuxFlagsReadAsTheirBsdBits) {
  const std::string f = vol_.root() + "/flagged";
  struct Case {
    const char* chattr;
    uint32_t bits;
    property_id flag;
  };
  // A single Linux flag can read as two BSD bits, a user and a system one: +i gives 0x20002 and +a
  // gives 0x40004, while +d gives just 0x1. null_property marks the row that has no property of
  // its own to check.
  const Case cases[] = {
      {"+i", 0x2 | 0x20000, property_id::is_immutable},
      {"+a", 0x4 | 0x40000, property_id::null_property},
      {"+d", 0x1, property_id::is_excluded_from_backup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chattr);
    std::ofstream(f) << "x";
    ASSERT_EQ(sktest::run_quiet(std::string("chattr ") + c.chattr + " '" + f + "'"), 0);
    Item item = itemAt(f);
    EXPECT_EQ(readValue<attribute_flags>(item).flags, c.bits);
    if (c.flag != property_id::null_property) {
      EXPECT_TRUE(boost::any_cast<bool>(item->getProperty(c.flag, nullptr)));
    }
    // True for the +i row alone: 0x20002 contains 0x2, while 0x40004 and 0x1 don't.
    if (c.bits & 0x2) {
      EXPECT_TRUE(readValue<is_system_immutable>(item));
    }
    // The flags must go before the unlink, because Linux refuses to remove an immutable or
    // append-only file even for root. The same Item then has to read zero, so it may not answer
    // from the earlier reading.
    ASSERT_EQ(sktest::run_quiet("chattr -i -a -d '" + f + "'"), 0);
    EXPECT_EQ(readValue<attribute_flags>(item).flags, 0u);
    unlink(f.c_str());
  }
}

TEST_F(VolumeTest, RootLocksAndUnlocksThroughTheFlags) {
  const std::string f = vol_.root() + "/locked";
  std::ofstream(f) << "x";
  ASSERT_EQ(sktest::run_quiet("chattr +e '" + f + "'"), 0);  // a Linux-only flag that must survive
  // Kept as the reference for the unlock below, which must restore the whole line and not merely
  // clear one letter.
  const std::string before = sktest::run_output("lsattr -d '" + f + "'");
  Item item = itemAt(f);
  std::shared_ptr<VX::Error> err;
  ASSERT_TRUE(item.setProperty(boost::any(true), property_id::is_immutable, &err));
  std::string attrs = sktest::run_output("lsattr -d '" + f + "'");
  // Only the flag column before the first space is searched. The path follows it, and its last
  // name, "locked", has an e of its own that would satisfy the second check.
  EXPECT_NE(attrs.substr(0, attrs.find(' ')).find('i'), std::string::npos) << attrs;
  EXPECT_NE(attrs.substr(0, attrs.find(' ')).find('e'), std::string::npos) << attrs;
  // The lock has a real effect: root can't remove the file either. The file also has to survive
  // for the steps that follow.
  EXPECT_EQ(unlink(f.c_str()), -1);
  // Clearing the user bit unlocks, though the system bit read set too.
  ASSERT_TRUE(item.setProperty(boost::any(false), property_id::is_immutable, &err));
  EXPECT_EQ(sktest::run_output("lsattr -d '" + f + "'"), before);

  // The whole word: append-only and no-dump, then nothing.
  ASSERT_TRUE(item.setProperty(boost::any(AttributeFlags{0x4 | 0x1}), property_id::attribute_flags, &err));
  // 0x5 was written but 0x40005 is read, because the one Linux append-only flag shows up as both
  // the user and the system bit.
  EXPECT_EQ(readValue<attribute_flags>(item).flags, 0x4u | 0x40000u | 0x1u);
  ASSERT_TRUE(item.setProperty(boost::any(AttributeFlags{0}), property_id::attribute_flags, &err));
  EXPECT_EQ(readValue<attribute_flags>(item).flags, 0u);
  ASSERT_TRUE(item.setProperty(boost::any(true), property_id::is_system_immutable, &err));
  // Both properties rest on the same Linux flag, so setting the system one turns the user one on
  // as well.
  EXPECT_TRUE(readValue<is_immutable>(item));
  ASSERT_TRUE(item.setProperty(boost::any(false), property_id::is_system_immutable, &err));

  // The hidden bit has no counterpart: mapped bits written, then -2.
  err.reset();
  // The call returns true and still fills err, so a caller that looks at the result alone would
  // miss the bit that was dropped. Of 0x8001, the 0x1 is stored and 0x8000 is reported.
  EXPECT_TRUE(item.setProperty(boost::any(AttributeFlags{0x8000 | 0x1}), property_id::attribute_flags, &err));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code(), -2);
  EXPECT_EQ(readValue<attribute_flags>(item).flags, 0x1u);
  err.reset();
  EXPECT_TRUE(item.setProperty(boost::any(true), property_id::is_hidden, &err));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code(), -2);
  // Works only if no immutable or append-only flag was left behind by the steps above.
  EXPECT_EQ(EXIT_SUCCESS, unlink(f.c_str()));
}

TEST_F(VolumeTest, AUserWhoSetsSystemImmutableGetsEperm) {
  const std::string f = vol_.root() + "/users";
  std::ofstream(f) << "x";
  // The file goes to the user that the calls below run as. A refusal is then about the missing
  // privilege and not about who owns the file.
  ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(vol_.root().c_str(), 65534, 65534), 0);
  struct Case {
    property_id id;
    int expect;  // the exit code: error code, or 0 for success
  };
  // Linux asks for a special capability to set the immutable flag, so both immutable properties
  // fail with 1, EPERM. The no-dump flag needs no more than ownership.
  const Case cases[] = {
      {property_id::is_system_immutable, 1},
      {property_id::is_immutable, 1},
      {property_id::is_excluded_from_backup, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.id));
    int got = fstest::asNobody([&] {
      std::shared_ptr<VX::Error> err;
      Item item = itemAt(f);
      const bool ok = item.setProperty(boost::any(true), c.id, &err);
      // 100 stands for success with an error set and 101 for failure without one. Neither equals
      // an expected 0 or 1, so a call whose result and error disagree fails the check.
      if (ok) return err ? 100 : 0;
      return err ? static_cast<int>(err->code()) : 101;
    });
    EXPECT_EQ(got, c.expect);
  }
  // The two refused calls left nothing behind: the no-dump bit from the third row is the whole
  // word.
  EXPECT_EQ(readValue<attribute_flags>(itemAt(f)).flags, 0x1u);
  // Another user's file: the owner cannot be given away, the mode still goes.
  EXPECT_EQ(fstest::asNobody([&] {
              // Asks for owner 0, which an ordinary user can't grant, together with mode 0604. The
              // call must still succeed, and the checks below find the old owner with the new
              // mode.
              auto info = std::make_shared<POSIXSecurityInformation>(0, 65534, 0604);
              return itemAt(f).setProperty(boost::any(SecurityInformation(info)), property_id::security_info) ? 0 : 1;
            }),
            0);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

}  // namespace
