#include "setup/qt/SystemSettings.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <filesystem>
#include <fstream>

#include "tests/support/TemporaryFolder.h"

namespace holvane {

namespace {

namespace fs = std::filesystem;

// A file named program in folder, executable or not.
fs::path place(const fs::path& folder, const std::string& program, bool executable = true) {
    fs::create_directories(folder);
    const fs::path path = folder / program;
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(
        path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    return path;
}

QString text(const fs::path& path) {
    return QString::fromStdString(path.string());
}

TEST(SystemSettings, FindsTheFirstCandidateInAbsoluteFoldersOnly) {
    TemporaryFolder folder;
    const fs::path early = folder.path() / "early";
    const fs::path late = folder.path() / "late";
    place(early, "lxqt-config");
    const fs::path preferred = place(late, "gnome-control-center");
    place(folder.path() / "plain", "systemsettings", /*executable=*/false);

    struct Case {
        QString path;
        QString found;
    };
    const Case cases[] = {
        {QString(), QString()},
        {QStringLiteral(".:bin::"), QString()},
        // A program that cannot be run is no candidate.
        {text(folder.path() / "plain"), QString()},
        // A folder named relative to the working folder is passed over, even where it holds
        // a candidate.
        {text(fs::relative(late)), QString()},
        {text(fs::relative(late)) + QStringLiteral(":") + text(early), text(early / "lxqt-config")},
        // The candidates' order comes before the folders' order.
        {text(early) + QStringLiteral(":") + text(late), text(preferred)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(SystemSettings::find(c.path), c.found);
    }
}

TEST(SystemSettings, OpeningWithNoSettingsProgramStartsNothing) {
    TemporaryFolder folder;
    const QByteArray saved = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(folder.path().string()));
    EXPECT_FALSE(SystemSettings::openLoginItems());
    qputenv("PATH", saved);
}

}  // namespace

}  // namespace holvane
