#pragma once
// The steps around the copy of a bootable system: the destination honours
// ownership before the copy; afterwards the system folder is blessed, root
// folders are made again and the kernel extension cache is rebuilt. The
// system tools are started through the process-wide tool runner; those that
// do not exist here are recorded and answer ENOSYS, shown as warnings.
#include <boost/any.hpp>

#include "engine/foundation/u8string/u8string.h"

namespace VX::backup {

// Observes the store's begin and completion notifications, once per process.
void initSystemPreAndPostBackupHandlers();

// The observers: a payload that is not (VX::FS::Item, u8string) throws
// boost::bad_any_cast.
void preBackupHandler(const boost::any &payload);
void postBackupHandler(const boost::any &payload);

bool isBootableSystem(const quorbit::u8string &root);
void preSystemSetup(const quorbit::u8string &destination);
void postSystemSetup(const quorbit::u8string &source, const quorbit::u8string &destination);
// bootFile and folder9 are left out when empty.
void blessFolder(const quorbit::u8string &folder, const quorbit::u8string &bootFile,
                 const quorbit::u8string &folder9);

}  // namespace VX::backup
