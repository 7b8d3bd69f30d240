#pragma once

#include <QString>
#include <QStringList>

namespace holvane {

// Opens the desktop's settings, the nearest thing to the place where camera extensions are
// allowed. Only programs found in absolute folders of PATH are started, detached, without
// arguments and without a shell; where none is found nothing happens.
class SystemSettings {
  public:
    // The settings programs tried, in order.
    static const QStringList& candidates();

    // The first candidate found in the absolute folders of path (a PATH value), as an absolute
    // program path; empty when none is found.
    static QString find(const QString& path);
    // Starts the first candidate found on this process's PATH; false when none was started.
    static bool openLoginItems();
};

}  // namespace holvane
