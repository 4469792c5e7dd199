// Disk operations through the backend: which command and path each one
// sends, and a stalled command that answers NO without the time-out alert.
#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_file_manager.h"
#include "tests/gui/core/backend/backend_fixture.h"

#include <QElapsedTimer>

namespace sktest {
namespace {

class DiskService : public FakeBackendTest {};

TEST_F(DiskService, EachOperationSendsItsCommandWithTheDevicePath) {
    auto b = started();
    // performOperation() is static and takes no backend, so the test relies on the started one
    // being the current one.
    ASSERT_EQ(Backend::backend(), b.get());
    EXPECT_TRUE(VXFileManager::performOperation(0, "sdq1"));
    EXPECT_TRUE(VXFileManager::performOperation(1, "sdq1"));
    EXPECT_TRUE(VXFileManager::performOperation(2, "sdq1"));
    EXPECT_TRUE(VXFileManager::performOperation(3, "sdq1"));
    // Nothing that is no kernel name goes out.
    EXPECT_FALSE(VXFileManager::performOperation(0, "../sda"));
    EXPECT_FALSE(VXFileManager::performOperation(0, "x/../../etc/passwd"));
    EXPECT_FALSE(VXFileManager::performOperation(7, "sdq1"));
    QStringList disk;
    for (const QString &l : recorded())
        if (l.startsWith("disk ")) disk << l;
    // Operations 1 and 3 act on the whole disk, so sdq1 becomes /dev/sdq; 0 and 2 keep the
    // partition. Comparing the full list also proves that the three refused calls sent nothing.
    EXPECT_EQ(disk, (QStringList{"disk unmount: /dev/sdq1", "disk unmount: /dev/sdq",
                                 "disk mount: /dev/sdq1", "disk eject: /dev/sdq"}));
    b->quit(0);
}

TEST_F(DiskService, AStalledCommandAnswersNoWithoutTheTimeOutSignal) {
    auto b = started("stall_disk");
    int timed_out = 0;
    QObject::connect(b.get(), &Backend::timed_out, [&](const QString &) { timed_out++; });
    std::vector<std::string> lines;
    // The sink refers to the local lines, so it must be cleared before the test returns.
    VXSetLogSink([&](const char *line) { lines.push_back(line); });
    // The limit is static state and outlives the test, hence the 15000 set afterwards. With 300 ms
    // the call has to return well within the 1500 checked below.
    VXFileManager::setDiskOperationLimit(300);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(VXFileManager::unmountVolumeWithDiskID("sdq1"));
    EXPECT_LT(t.elapsed(), 1500);
    VXFileManager::setDiskOperationLimit(15000);
    VXSetLogSink({});
    EXPECT_EQ(timed_out, 0);
    // The number 0 in the text shows that unmountVolumeWithDiskID() runs as operation 0.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Timed out performing disk op 0 on sdq1"),
              lines.end());
    b->terminate();
}

}  // namespace
}  // namespace sktest
