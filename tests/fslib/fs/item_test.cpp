// Items and their properties on whatever file system holds /tmp, as any user.
#include "fslib/fs/item.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "engine/foundation/devices/mounts.h"
#include "tests/support/temp_files.h"

namespace {

using namespace VX::FS;
using quorbit::u8string;

u8string raw(const std::string& s) { return u8string(s.begin(), s.end()); }

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Cases run in a private folder that is also the current folder.
class ItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    base_ = dir_.path().string();
    char* cwd = getcwd(nullptr, 0);
    oldCwd_ = cwd ? cwd : "/";
    free(cwd);
    ASSERT_EQ(chdir(base_.c_str()), 0);
  }
  void TearDown() override { (void)!chdir(oldCwd_.c_str()); }
  std::string at(const std::string& name) const { return base_ + "/" + name; }
  Item item(const std::string& name) const { return Item(raw(at(name))); }

  sktest::TempDir dir_{"skitem"};
  std::string base_, oldCwd_;
};

// A back end that records the writes the aggregate operation makes.
class Recorder : public detail::POSIX {
 public:
  explicit Recorder(const std::string& path) : POSIX(raw(path), false) {}
  bool setProperty(const boost::any&, property_id id, std::shared_ptr<VX::Error>* error) override {
    written.push_back(id);
    if (id == failing) {
      if (error) *error = VX::Error::fromErrno(EPERM);
      return false;
    }
    if (id == property_id::is_extension_hidden) {
      if (error) *error = notImplementedError();
      return true;
    }
    return true;
  }
  std::vector<property_id> written;
  property_id failing = property_id::null_property;
};

TEST_F(ItemTest, GetPropertiesKeepsWhatItReadAndNamesWhatItCouldNot) {
  writeFile(at("f"), "0123456789");
  std::shared_ptr<VX::Error> err;
  PropertyValues got = item("f")->getProperties({property_id::is_directory, property_id::null_property}, &err);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(is_directory::shared().value(got.at(property_id::is_directory)));
  ASSERT_TRUE(err);
  EXPECT_NE(err, notImplementedError());
  EXPECT_EQ(err->code(), -2);
  EXPECT_EQ(err->domain(), "VX::FS");
  const auto& unset = boost::any_cast<const PropertyErrors&>(*err->userInfoValue("vx.fs.item.unset_pids"));
  ASSERT_EQ(unset.size(), 1u);
  EXPECT_EQ(unset.at(property_id::null_property).message().str(), "Property is not implemented.");
  ASSERT_TRUE(err->cause());
  EXPECT_EQ(err->cause()->message().str(), at("f"));
  EXPECT_EQ(err->cause()->code(), -999998);

  // Everything read: no error at all.
  err.reset();
  got = item("f")->getProperties({property_id::item_size, property_id::item_name}, &err);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_FALSE(err);

  // A missing item: nothing, ENOENT naming it.
  got = item("missing")->getProperties({property_id::is_file}, &err);
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->domain(), "VX::SYSTEM");
  EXPECT_EQ(err->code(), ENOENT);
  ASSERT_TRUE(err->cause());
  EXPECT_EQ(err->cause()->message().str(), at("missing"));
  EXPECT_TRUE(notImplementedError()->userInfo().empty());
}

TEST_F(ItemTest, SetPropertiesGoesByTheOrderKeysAndSkipsCoveredIds) {
  writeFile(at("f"), "x");
  const Time t(std::chrono::microseconds(1000000));
  struct Case {
    const char* name;
    PropertyValues values;
    std::vector<std::vector<property_id>> groups;  // in order; any order inside a group
  };
  const Case cases[] = {
      {"flags cover hidden",
       {{property_id::attribute_flags, boost::any(AttributeFlags{0})}, {property_id::is_hidden, boost::any(true)}},
       {{property_id::attribute_flags}}},
      {"date first, system immutable last",
       {{property_id::is_system_immutable, boost::any(false)}, {property_id::creation_date, boost::any(t)}},
       {{property_id::creation_date}, {property_id::is_system_immutable}}},
      {"every key",
       {{property_id::is_system_immutable, boost::any(false)},
        {property_id::is_immutable, boost::any(false)},
        {property_id::security_info, boost::any(nullSecurityInformation())},
        {property_id::content_access_date, boost::any(t)},
        {property_id::metadata_modification_date, boost::any(t)},
        {property_id::content_modification_date, boost::any(t)},
        {property_id::is_excluded_from_backup, boost::any(false)},
        {property_id::is_package, boost::any(false)}},
       {{property_id::is_excluded_from_backup, property_id::is_package},
        {property_id::content_modification_date},
        {property_id::content_access_date, property_id::metadata_modification_date},
        {property_id::security_info},
        {property_id::is_immutable},
        {property_id::is_system_immutable}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rec = std::make_shared<Recorder>(at("f"));
    Item handle(rec);
    EXPECT_TRUE(handle.setProperties(c.values));
    size_t pos = 0;
    for (const auto& group : c.groups) {
      ASSERT_LE(pos + group.size(), rec->written.size());
      std::vector<property_id> got(rec->written.begin() + pos, rec->written.begin() + pos + group.size());
      for (property_id id : group) EXPECT_NE(std::find(got.begin(), got.end(), id), got.end());
      pos += group.size();
    }
    EXPECT_EQ(pos, rec->written.size());
  }
}

TEST_F(ItemTest, SetPropertiesReportsFailuresButTriesEveryProperty) {
  writeFile(at("f"), "x");
  auto rec = std::make_shared<Recorder>(at("f"));
  rec->failing = property_id::content_access_date;
  Item handle(rec);
  std::shared_ptr<VX::Error> err;
  const Time t(std::chrono::microseconds(0));
  // A not-implemented answer alone does not fail the call; the back end
  // reports it, the handle keeps quiet on success.
  EXPECT_TRUE(handle.setProperties({{property_id::is_extension_hidden, boost::any(true)}}, &err));
  EXPECT_FALSE(err);
  EXPECT_TRUE(handle->setProperties({{property_id::is_extension_hidden, boost::any(true)}}, &err));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code(), -2);
  EXPECT_EQ(err->message().str(), "One or more property changes failed.");

  err.reset();
  EXPECT_FALSE(handle.setProperties({{property_id::content_access_date, boost::any(t)},
                                     {property_id::is_extension_hidden, boost::any(true)},
                                     {property_id::is_system_immutable, boost::any(false)}},
                                    &err));
  EXPECT_EQ(rec->written.back(), property_id::is_system_immutable);
  ASSERT_TRUE(err);
  const auto& unset = boost::any_cast<const PropertyErrors&>(*err->userInfoValue("vx.fs.item.unset_pids"));
  EXPECT_EQ(unset.size(), 2u);
  EXPECT_EQ(unset.at(property_id::content_access_date).code(), EPERM);
  EXPECT_EQ(unset.at(property_id::is_extension_hidden).code(), -2);
  ASSERT_TRUE(err->cause());
  EXPECT_EQ(err->cause()->message().str(), at("f"));

  // A missing item: nothing is tried.
  auto gone = std::make_shared<Recorder>(at("missing"));
  EXPECT_FALSE(Item(gone).setProperties({{property_id::is_hidden, boost::any(true)}}, &err));
  EXPECT_EQ(err->code(), ENOENT);
  EXPECT_TRUE(gone->written.empty());
}

TEST_F(ItemTest, AReadOnlyIdStopsTheSetWhenItsTurnComes) {
  writeFile(at("f"), "x");
  auto rec = std::make_shared<Recorder>(at("f"));
  Item handle(rec);
  const Time t(std::chrono::microseconds(0));
  try {
    handle.setProperties({{property_id::is_excluded_from_backup, boost::any(true)},
                          {property_id::is_directory, boost::any(true)},
                          {property_id::content_modification_date, boost::any(t)},
                          {property_id::is_system_immutable, boost::any(false)}});
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Property is readonly: 3");
  }
  // Only ids of key 0 can come before it; the negative keys never ran.
  for (property_id id : rec->written) EXPECT_EQ(id, property_id::is_excluded_from_backup);

  // Through the handle a single read-only or unknown id is refused at once.
  struct Case {
    uint32_t id;
    const char* text;
  };
  for (const Case& c : {Case{3, "Property is readonly: 3"}, Case{37, "Property is readonly: 37"}}) {
    try {
      handle.setProperty(boost::any(true), static_cast<property_id>(c.id));
      ADD_FAILURE() << c.id;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  EXPECT_THROW(handle->getProperty(static_cast<property_id>(37), nullptr), std::out_of_range);
  EXPECT_EQ(&property(static_cast<property_id>(37)), &null_property::shared());
  EXPECT_EQ(&property(static_cast<property_id>(-1)), &null_property::shared());
}

TEST_F(ItemTest, SharedErrorsAreHandedOutAsIndependentCopies) {
  writeFile(at("a"), "x");
  writeFile(at("b"), "x");
  std::shared_ptr<VX::Error> ea, eb;
  EXPECT_FALSE(item("a")->setProperty(boost::any(), property_id::is_hidden, &ea));
  EXPECT_FALSE(item("b")->setProperty(boost::any(), property_id::is_hidden, &eb));
  ASSERT_TRUE(ea && eb);
  EXPECT_NE(ea, eb);
  EXPECT_NE(ea, emptyValueError());
  EXPECT_EQ(ea->code(), -3);
  EXPECT_EQ(ea->cause()->message().str(), at("a"));
  EXPECT_EQ(eb->cause()->message().str(), at("b"));
  EXPECT_TRUE(emptyValueError()->userInfo().empty());

  // Not implemented: done, but reported on a copy that names the item.
  EXPECT_TRUE(item("a")->setProperty(boost::any(true), property_id::is_package, &ea));
  EXPECT_EQ(ea->code(), -2);
  EXPECT_NE(ea, notImplementedError());
  EXPECT_EQ(ea->cause()->message().str(), at("a"));
  EXPECT_TRUE(notImplementedError()->userInfo().empty());
}

TEST_F(ItemTest, ResolveRealPath) {
  ASSERT_EQ(mkdir(at("relative").c_str(), 0755), 0);
  ASSERT_EQ(symlink("relative", at("link").c_str()), 0);
  char* realBase = realpath(base_.c_str(), nullptr);
  const std::string real = realBase;
  free(realBase);
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"relative/missing", real + "/relative/missing"},
      {"gone/missing", real + "/gone/missing"},
      {"gone", real + "/gone"},
      {"link/x/y", real + "/relative/x/y"},
      {at("link"), real + "/relative"},
      {"/", "/"},
      {"/nonexistent-skarvel/a/b", "/nonexistent-skarvel/a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(resolveRealPath(raw(c.in)).str(), c.out);
  }
  // A file in the way is not ENOENT: the path comes back unchanged.
  writeFile(at("file"), "");
  EXPECT_EQ(resolveRealPath(raw("file/x")).str(), "file/x");
  EXPECT_EQ(Item(raw("relative/missing"), true)->path().str(), real + "/relative/missing");
  EXPECT_THROW(Item(u8string(), false), std::invalid_argument);
}

TEST(ItemPaths, RemoveLastPathComponentAndRoots) {
  struct Case {
    const char* in;
    PathStyle style;
    const char* out;
  };
  const Case cases[] = {
      {"/a/b/", PathStyle::POSIX, "/a"},   {"/a", PathStyle::POSIX, "/"},
      {"a", PathStyle::POSIX, ""},         {"/", PathStyle::POSIX, "/"},
      {"", PathStyle::POSIX, ""},          {"a/b", PathStyle::Default, "a"},
      {"/a//b", PathStyle::POSIX, "/a/"},  {"C:\\dir", PathStyle::Windows, "C:\\"},
      {"C:\\", PathStyle::Windows, "C:\\"}, {"C:\\a\\b", PathStyle::Windows, "C:\\a"},
      {"\\\\?\\C:\\dir", PathStyle::Windows, "\\\\?\\C:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    u8string p(c.in);
    removeLastPathComponent(p, c.style);
    EXPECT_EQ(p.str(), c.out);
  }
  EXPECT_TRUE(isRootPath(u8string("/")));
  EXPECT_FALSE(isRootPath(u8string("//")));
  EXPECT_TRUE(isRootPath(u8string("c:\\"), PathStyle::Windows));
  EXPECT_TRUE(isRootPath(u8string("\\\\?\\D:\\"), PathStyle::Windows));
  EXPECT_FALSE(isRootPath(u8string("\\\\.\\D:\\"), PathStyle::Windows));
  EXPECT_EQ(parent_directory_path::shared().value(Item(u8string("/a/b/"))->getProperty(
                property_id::parent_directory_path, nullptr)).str(),
            "/a");
}

TEST_F(ItemTest, IsInsideFolderOnOneVolume) {
  for (const char* d : {"a", "a/b", "a/b/c", "a/bc"}) ASSERT_EQ(mkdir(at(d).c_str(), 0755), 0);
  writeFile(at("a/file"), "");
  struct Case {
    const char* item;
    const char* folder;
    bool inside;
  };
  const Case cases[] = {
      {"a/bc", "a/b", false},   {"a/b/c", "a/b", true},       {"a/b", "a/b", false},
      {"a/b/new", "a/b", true}, {"a/b/new/deeper", "a/b", true}, {"a/b/c", "a/file", false},
      {"a/b/c", "a/", true},    {"a/b/c", "gone", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " in " + c.folder);
    EXPECT_EQ(isInsideFolder(item(c.item), Item(raw(at(c.folder)))), c.inside);
  }
  EXPECT_FALSE(isInsideFolder(item("a/b"), Item()));
}

TEST_F(ItemTest, TotalSizeCountsAttributesAndTheCompanion) {
  writeFile(at("f"), "0123456789");
  EXPECT_EQ(readValue<total_size>(item("f")), 10u);
  const std::string value(100, 'v');
  if (lsetxattr(at("f").c_str(), "user.skarvel", value.data(), value.size(), 0) != 0)
    GTEST_SKIP() << "no user attributes on this file system";
  EXPECT_EQ(readValue<total_size>(item("f")), 110u);
  writeFile(at("._f"), std::string(82, 'r'));
  EXPECT_EQ(readValue<total_size>(item("f")), 192u);
  std::shared_ptr<VX::Error> err;
  EXPECT_TRUE(item("gone")->getProperty(property_id::total_size, &err).empty());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code(), ENOENT);
  EXPECT_EQ(err->message().str(), "Could not access Item information.");
}

TEST_F(ItemTest, TypesNamesAndTheDotRule) {
  writeFile(at("file"), "abc");
  writeFile(at(".profile"), "");
  ASSERT_EQ(mkdir(at("dir.app").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(at("dir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("file", at("link").c_str()), 0);
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  const std::string sp = at("sock");
  ASSERT_LT(sp.size(), sizeof sa.sun_path);
  memcpy(sa.sun_path, sp.c_str(), sp.size() + 1);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  close(s);
  struct Case {
    const char* name;
    property_id type;
    bool hidden, package;
  };
  const Case cases[] = {
      {"file", property_id::is_file, false, false},      {".profile", property_id::is_file, true, false},
      {"dir.app", property_id::is_directory, false, true}, {"dir", property_id::is_directory, false, false},
      {"fifo", property_id::is_pipe, false, false},      {"link", property_id::is_link, false, false},
      {"sock", property_id::is_socket, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Item i = item(c.name);
    EXPECT_EQ(readValue<item_type>(i), c.type);
    EXPECT_EQ(readValue<is_hidden>(i), c.hidden);
    EXPECT_EQ(readValue<is_package>(i), c.package);
    EXPECT_EQ(readValue<item_name>(i).str(), c.name);
    EXPECT_EQ(readValue<localized_name>(i).str(), c.name);
    for (property_id t : {property_id::is_file, property_id::is_directory, property_id::is_link, property_id::is_pipe,
                          property_id::is_socket, property_id::is_char_device, property_id::is_block_device}) {
      auto v = i->getProperty(t, nullptr);
      ASSERT_FALSE(v.empty());
      EXPECT_EQ(boost::any_cast<bool>(v), t == c.type) << static_cast<int>(t);
    }
    // A fifo is never opened for its flags, so this does not block.
    std::shared_ptr<VX::Error> err;
    EXPECT_EQ(readValue<attribute_flags>(i, &err).flags & 0x8000u, 0u);
    EXPECT_FALSE(err);
  }
  // Missing items: the name rule still answers; the type is an error.
  EXPECT_TRUE(readValue<is_hidden>(item(".x")));
  EXPECT_FALSE(readValue<is_hidden>(item("x")));
  std::shared_ptr<VX::Error> err;
  EXPECT_TRUE(item("x")->getProperty(property_id::item_type, &err).empty());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->domain(), "VX::SYSTEM");
  EXPECT_EQ(err->code(), ENOENT);
  // What this side cannot tell.
  for (property_id id : {property_id::is_extension_hidden, property_id::volume_is_casesensitive,
                         property_id::uniform_type_identifier, property_id::localized_type_description,
                         property_id::null_property}) {
    err.reset();
    EXPECT_TRUE(item("file")->getProperty(id, &err).empty());
    ASSERT_TRUE(err);
    EXPECT_EQ(err, notImplementedError());
  }
}

TEST(ItemValues, EmptyValuesGiveEmptyFormsAndWrongTypesThrow) {
  const boost::any none;
  EXPECT_FALSE(is_directory::shared().value(none));
  EXPECT_EQ(total_size::shared().value(none), 0u);
  EXPECT_TRUE(item_name::shared().value(none).empty());
  EXPECT_EQ(creation_date::shared().value(none).time_since_epoch().count(), 0);
  EXPECT_EQ(item_size::shared().value(none).size, 0u);
  EXPECT_EQ(attribute_flags::shared().value(none).flags, 0u);
  EXPECT_EQ(item_type::shared().value(none), property_id::item_size);
  EXPECT_EQ(null_property::shared().value(none), nullptr);
  EXPECT_EQ(security_info::shared().value(none), nullSecurityInformation());
  EXPECT_EQ(volume_identifier::shared().value(none), nullVolumeIdentifier());
  EXPECT_THROW(is_directory::shared().value(boost::any(u8string("x"))), boost::bad_any_cast);
  EXPECT_THROW(is_hidden::shared().posixSet(u8string("/tmp"), boost::any(1), nullptr), boost::bad_any_cast);

  struct Case {
    POSIXVolumeIdentifier a, b;
    bool equal;
  };
  const Case cases[] = {
      {{0, 5}, {0, 5}, true},  {{0, 0}, {0, 0}, false}, {{7, 1}, {7, 2}, true},
      {{7, 1}, {8, 1}, false}, {{0, 1}, {8, 1}, true},  {{0, 1}, {0, 2}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a.equals(c.b), c.equal) << c.a.fsid << "/" << c.a.device;
  EXPECT_FALSE(nullVolumeIdentifier()->equals(*nullVolumeIdentifier()));
  EXPECT_FALSE(POSIXVolumeIdentifier(1, 1).equals(*nullVolumeIdentifier()));

  // Descriptors: order keys and read-only flags as tabled.
  EXPECT_EQ(property(property_id::is_system_immutable).descriptor().order, INT32_MIN);
  EXPECT_EQ(static_cast<uint32_t>(property(property_id::creation_date).descriptor().order), 0x80000005u);
  int settable = 0;
  for (uint32_t id = 0; id < kPropertyCount; ++id) {
    const auto& d = property(static_cast<property_id>(id)).descriptor();
    EXPECT_EQ(d.id, id);
    if (!d.readOnly) ++settable;
  }
  EXPECT_EQ(settable, 12);
}

TEST_F(ItemTest, DatesRoundTripWithoutFollowingLinks) {
  writeFile(at("f"), "x");
  ASSERT_EQ(symlink("f", at("link").c_str()), 0);
  struct Case {
    int64_t us;
  };
  for (const Case& c : {Case{1500000}, Case{-1500000}, Case{-1}, Case{1700000000123456}}) {
    SCOPED_TRACE(c.us);
    const Time t{std::chrono::microseconds(c.us)};
    std::shared_ptr<VX::Error> err;
    Item f = item("f");
    const Time atimeBefore = readValue<content_access_date>(f);
    ASSERT_TRUE(f.setProperty(boost::any(t), property_id::content_modification_date, &err));
    EXPECT_FALSE(err);
    EXPECT_EQ(readValue<content_modification_date>(f), t);
    EXPECT_EQ(readValue<content_access_date>(f), atimeBefore);
    ASSERT_TRUE(f.setProperty(boost::any(t), property_id::content_access_date, &err));
    EXPECT_EQ(readValue<content_access_date>(f), t);
  }
  // The link's own time changes, never its target's.
  const Time target = readValue<content_modification_date>(item("f"));
  const Time t{std::chrono::microseconds(86400000000)};
  ASSERT_TRUE(item("link").setProperty(boost::any(t), property_id::content_modification_date));
  EXPECT_EQ(readValue<content_modification_date>(item("link")), t);
  EXPECT_EQ(readValue<content_modification_date>(item("f")), target);

  // Dates that cannot be set: done on an existing item, ENOENT on a missing one.
  for (property_id id : {property_id::creation_date, property_id::metadata_modification_date}) {
    std::shared_ptr<VX::Error> err;
    EXPECT_TRUE(item("f").setProperty(boost::any(t), id, &err));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), -2);
    EXPECT_FALSE(item("gone")->setProperty(boost::any(t), id, &err));
    EXPECT_EQ(err->code(), ENOENT);
  }
}

TEST_F(ItemTest, SecurityInfoSetsModeAndKeepsALinksTarget) {
  writeFile(at("f"), "x");
  ASSERT_EQ(symlink("f", at("link").c_str()), 0);
  ASSERT_EQ(chmod(at("f").c_str(), 0600), 0);
  struct stat st;
  ASSERT_EQ(lstat(at("f").c_str(), &st), 0);
  auto info = std::make_shared<POSIXSecurityInformation>(st.st_uid, st.st_gid, 0751);
  std::shared_ptr<VX::Error> err;
  ASSERT_TRUE(item("f").setProperty(boost::any(SecurityInformation(info)), property_id::security_info, &err));
  auto read = readValue<security_info>(item("f"));
  auto* posix = dynamic_cast<POSIXSecurityInformation*>(read.get());
  ASSERT_TRUE(posix);
  EXPECT_EQ(posix->mode, 0751);
  EXPECT_EQ(posix->uid, st.st_uid);

  // A link: its mode means nothing, and the target keeps its own.
  auto other = std::make_shared<POSIXSecurityInformation>(st.st_uid, st.st_gid, 0777);
  EXPECT_TRUE(item("link").setProperty(boost::any(SecurityInformation(other)), property_id::security_info, &err));
  ASSERT_EQ(lstat(at("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  // No POSIX information: the empty-value error.
  EXPECT_FALSE(
      item("f").setProperty(boost::any(nullSecurityInformation()), property_id::security_info, &err));
  EXPECT_EQ(err->code(), -3);
}

TEST_F(ItemTest, AnNfdNameIsFoundThroughItsItem) {
  const std::string nfd = "cafe\xcc\x81";  // e + combining acute
  writeFile(at(nfd), "data");
  auto path = pathFromBytes(at(nfd));
  ASSERT_TRUE(path);
  EXPECT_EQ(path->bytes(), at(nfd));
  Item i(*path, true);
  EXPECT_TRUE(i->exists());
  EXPECT_EQ(i->path().bytes().substr(i->path().bytes().size() - nfd.size()), nfd);
  EXPECT_EQ(readValue<item_size>(i).size, 4u);
  // Made NFC it is another name, which does not exist.
  EXPECT_FALSE(Item(u8string(at(nfd).c_str()))->exists());
  EXPECT_FALSE(pathFromBytes(std::string("bad\xff")));
  u8string p = *pathFromBytes(base_);
  appendRawComponent(p, *pathFromBytes("\xcc\x81x"));
  EXPECT_EQ(p.bytes(), base_ + "/\xcc\x81x");
}

TEST_F(ItemTest, FileIdentity) {
  writeFile(at("f"), "x");
  writeFile(at("copy"), "x");
  ASSERT_EQ(link(at("f").c_str(), at("hard").c_str()), 0);
  EXPECT_EQ(item("f")->compareFile(*item("hard")), 0);
  EXPECT_EQ(item("f")->compareFile(*item("copy")), -1);
  EXPECT_EQ(item("gone")->compareFile(*item("gone")), 0);
  EXPECT_EQ(item("gone")->compareFile(*item("gone2")), -1);
  EXPECT_EQ(item("gone")->fileID(), (std::pair<int32_t, uint64_t>(0, 0)));
  EXPECT_NE(item("f")->fileID().second, 0u);
  EXPECT_EQ(readValue<hardlink_count>(item("f")), 2u);
  EXPECT_EQ(Item::resolved(item("f"))->path().str(), Item(raw(at("f")), true)->path().str());
  Item r(raw(at("f")), true);
  EXPECT_EQ(Item::resolved(r).get(), r.get());
}

}  // namespace

namespace {

TEST_F(ItemTest, AnAutofsMountPointIsAMountTrigger) {
  ASSERT_EQ(mkdir(at("trigger").c_str(), 0755), 0);
  char* real = realpath(at("trigger").c_str(), nullptr);
  const std::string table = at("mountinfo");
  std::ofstream(table) << "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                       << "30 21 0:40 / " << real << " rw - autofs systemd-1 rw,fd=5\n";
  free(real);
  fs_set_mountinfo_path(table.c_str());
  EXPECT_TRUE(readValue<is_mount_trigger>(item("trigger")));
  EXPECT_TRUE(isVolumeOrMountTrigger(item("trigger")));
  EXPECT_FALSE(readValue<is_mount_trigger>(item(".")));
  EXPECT_FALSE(readValue<is_mount_trigger>(item("mountinfo")));
  fs_set_mountinfo_path(nullptr);
}

}  // namespace

namespace {

// A back end whose path is learnt late, as one made from a URL would be.
class LatePath : public detail::POSIX {
 public:
  LatePath() : POSIX(u8string(), false) {}
  u8string resolvePath() const override {
    calls.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return u8string("/late/path/" + std::to_string(calls.load()));
  }
  mutable std::atomic<int> calls{0};
};

TEST(ItemPaths, APathLearntLateIsFilledOnceForEveryThread) {
  auto late = std::make_shared<LatePath>();
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = late->path().str(); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(late->path().str(), seen[0]);
  const int calls = late->calls.load();
  (void)late->path();
  EXPECT_EQ(late->calls.load(), calls);

  class NoSource : public detail::POSIX {
   public:
    NoSource() : POSIX(u8string(), false) {}
    u8string resolvePath() const override { return detail::Item::resolvePath(); }
  };
  NoSource none;
  EXPECT_THROW(none.path(), std::runtime_error);
}

}  // namespace
