/*
 * Tests the command built to run a downloaded Windows installer, and how the installer kind is
 * chosen from the file name. An NSIS installer is run as the file itself with switches, while an
 * MSI package is run through msiexec.exe with its path quoted. The install mode picks the silence
 * switches. Restarting passes the app's arguments on, quoted differently for each kind. The kind
 * is chosen from a final ".exe" or ".msi" extension, whatever its case.
 */
#include <moldura/updater.hpp>
#include <moldura/updater_messages.hpp>

#include <gtest/gtest.h>

namespace {

using moldura::updater::installer_kind_of;
using moldura::updater::InstallerKind;
using moldura::updater::InstallMode;
using moldura::updater::RestartAfterInstall;
using moldura::updater::windows_installer_command;

TEST(WindowsInstaller, BuildsTheCommandOfEachKindModeAndRestart)
{
    const std::vector<std::string> none;
    // These arguments exercise quoting: a space, embedded quotes, a trailing backslash and an
    // empty argument.
    const std::vector<std::string> arguments { "--from-update", "C:\\Users\\Ana Luz\\Documentos",
        "say \"oi\"", "trailing\\", "" };
    const std::string exe = "C:\\Users\\Ana\\AppData\\Local\\Temp\\Sorvi_0.4.0_x64-setup.exe";
    const std::string msi = "C:\\Users\\Ana Luz\\AppData\\Local\\Temp\\Sorvi_0.4.0_x64.msi";

    struct Case {
        InstallerKind kind;
        InstallMode mode;
        RestartAfterInstall restart;
        // A reference, so each case points at `none` or `arguments`, both of which outlive the
        // array.
        const std::vector<std::string>& arguments;
        std::string file;
        std::string parameters;
    };
    // For NSIS, Passive, BasicUi and Quiet give "/P", nothing and "/S". For MSI they give
    // "/passive", "/qb" and "/quiet". Without restart the arguments are ignored. NSIS restart
    // appends "/R /ARGS" and then the arguments, quoted only where needed: "trailing\" stays bare
    // and the empty one becomes "". MSI restart wraps them all in LAUNCHAPPARGS="…" with every
    // inner quote doubled, so the empty argument's "" becomes """".
    const Case cases[] = {
        { InstallerKind::Nsis, InstallMode::Passive, RestartAfterInstall::No, arguments, exe, "/P /UPDATE" },
        { InstallerKind::Nsis, InstallMode::BasicUi, RestartAfterInstall::No, arguments, exe, "/UPDATE" },
        { InstallerKind::Nsis, InstallMode::Quiet, RestartAfterInstall::No, arguments, exe, "/S /UPDATE" },
        { InstallerKind::Nsis, InstallMode::Passive, RestartAfterInstall::Yes, none, exe,
            "/P /UPDATE /R /ARGS" },
        { InstallerKind::Nsis, InstallMode::Passive, RestartAfterInstall::Yes, arguments, exe,
            R"(/P /UPDATE /R /ARGS --from-update "C:\Users\Ana Luz\Documentos" "say \"oi\"" trailing\ "")" },
        { InstallerKind::Msi, InstallMode::Passive, RestartAfterInstall::No, arguments, "msiexec.exe",
            R"(/i "C:\Users\Ana Luz\AppData\Local\Temp\Sorvi_0.4.0_x64.msi" /passive /promptrestart)" },
        { InstallerKind::Msi, InstallMode::BasicUi, RestartAfterInstall::No, arguments, "msiexec.exe",
            R"(/i "C:\Users\Ana Luz\AppData\Local\Temp\Sorvi_0.4.0_x64.msi" /qb /promptrestart)" },
        { InstallerKind::Msi, InstallMode::Quiet, RestartAfterInstall::No, arguments, "msiexec.exe",
            R"(/i "C:\Users\Ana Luz\AppData\Local\Temp\Sorvi_0.4.0_x64.msi" /quiet /promptrestart)" },
        { InstallerKind::Msi, InstallMode::Passive, RestartAfterInstall::Yes, none, "msiexec.exe",
            R"(/i "C:\Users\Ana Luz\AppData\Local\Temp\Sorvi_0.4.0_x64.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")" },
        { InstallerKind::Msi, InstallMode::Passive, RestartAfterInstall::Yes, arguments, "msiexec.exe",
            R"(/i "C:\Users\Ana Luz\AppData\Local\Temp\Sorvi_0.4.0_x64.msi" /passive /promptrestart AUTOLAUNCHAPP=True )"
            R"(LAUNCHAPPARGS="--from-update ""C:\Users\Ana Luz\Documentos"" ""say \""oi\"""" trailing\ """"")" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters);
        auto command = windows_installer_command(
            c.kind, c.kind == InstallerKind::Msi ? msi : exe, c.mode, c.restart, c.arguments);
        EXPECT_EQ(command.file, c.file);
        EXPECT_EQ(command.parameters, c.parameters);
    }
}

TEST(WindowsInstaller, TellsTheKindByTheFileName)
{
    EXPECT_EQ(installer_kind_of("Sorvi_0.4.0_x64-setup.exe"), InstallerKind::Nsis);
    EXPECT_EQ(installer_kind_of("C:\\Temp\\SORVI.EXE"), InstallerKind::Nsis);
    EXPECT_EQ(installer_kind_of("Sorvi_0.4.0_x64_pt-BR.msi"), InstallerKind::Msi);
    EXPECT_EQ(installer_kind_of("sorvi.Msi"), InstallerKind::Msi);
    // Refused: no extension, another extension, ".exe" or ".msi" followed by a further extension,
    // and the empty and "." names.
    for (std::string_view name : { "sorvi", "sorvi.zip", "sorvi.exe.zip", "sorvi.msi.sig", "", "." }) {
        SCOPED_TRACE(name);
        auto kind = installer_kind_of(name);
        ASSERT_FALSE(kind);
        EXPECT_EQ(kind.error(), moldura::updater::messages::installer_kind_unknown);
    }
}

} // namespace
