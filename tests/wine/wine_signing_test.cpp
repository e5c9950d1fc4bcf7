// Authenticode signing of a release (scripts/sign-windows.sh, which
// scripts/windows-build.sh and scripts/update-package.sh run when a signing key is
// set) with a code-signing certificate made here: osslsigncode accepts every
// signed file against the certificate's CA and refuses it after a one-byte change,
// the signed pvBrimlock.exe still runs under Wine, and a signed update package's
// installer still finds what it carries.

#include <fstream>
#include <iterator>

#include "wine/wine_fixture.h"

namespace fs = std::filesystem;

namespace {

const char* const kWineRun = "WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' timeout 120 /usr/lib/wine/wine64 ";

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WineSigningTest : public WineAgentTest {
protected:
    void SetUp() override {
        WineAgentTest::SetUp();
        if (IsSkipped()) return;
        if (runCommand("command -v osslsigncode >/dev/null && command -v openssl >/dev/null").status != 0) {
            GTEST_SKIP() << "needs osslsigncode and openssl (scripts/setup.sh installs them)";
        }
        keys_ = root() / "keys";
        fs::create_directories(keys_);
        // A CA, and a code-signing certificate of its, in a PKCS#12 file whose
        // password (with a blank in it) is in a file of its own.
        const std::string k = shellQuote(keys_.string());
        const CommandRun made = runCommand(
            "cd " + k +
            " && exec 2>openssl.log && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Signing Test CA' "
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign && "
            "openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj '/CN=Brimlock Test Signer' && "
            "printf 'basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature\\nextendedKeyUsage=codeSigning\\n' "
            ">signer.ext && "
            "openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -extfile signer.ext "
            "-out signer.pem && "
            "printf 'signing pass\\n' >password.txt && "
            "openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -passout file:password.txt "
            "-out signer.pfx && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other-ca.pem -days 2 -subj '/CN=Other CA'");
        ASSERT_EQ(0, made.status) << bytesOf(keys_ / "openssl.log");
    }

    std::string signingEnvironment() const {
        return "BRIMLOCK_SIGN_PFX=" + shellQuote((keys_ / "signer.pfx").string()) +
               " BRIMLOCK_SIGN_PASSWORD_FILE=" + shellQuote((keys_ / "password.txt").string()) + " ";
    }

    // osslsigncode's verdict on the file against the CA: 0 when it accepts it.
    int verify(const fs::path& file, const char* ca = "ca.pem") const {
        return runCommand("osslsigncode verify -CAfile " + shellQuote((keys_ / ca).string()) + " -in " +
                          shellQuote(file.string()) + " >/dev/null 2>&1")
            .status;
    }

    fs::path keys_;
};

TEST_F(WineSigningTest, EverySignedFileIsAcceptedAndAOneByteChangeIsRefused) {
    const fs::path signedFolder = root() / "signed";
    fs::create_directories(signedFolder);
    const fs::path files[] = {signedFolder / "pvBrimlock.exe", signedFolder / "brimlock-update-installer.exe",
                              signedFolder / "brimlock-agent.msi"};
    fs::copy_file(agentSource(), files[0]);
    fs::copy_file(std::getenv("BRIMLOCK_WINE_UPDATE_INSTALLER"), files[1]);
    fs::copy_file(std::getenv("BRIMLOCK_WINE_MSI"), files[2]);
    std::string list;
    for (const fs::path& file : files) list += " " + shellQuote(file.string());

    ASSERT_EQ(0, runCommand("bash " BRIMLOCK_SIGN_SCRIPT + list + " >/dev/null").status)
        << "without a key the script signs nothing and succeeds";
    for (const fs::path& file : files) EXPECT_NE(0, verify(file)) << file << " was not signed before";

    const CommandRun signedRun = runCommand(signingEnvironment() + "bash " BRIMLOCK_SIGN_SCRIPT + list);
    ASSERT_EQ(0, signedRun.status) << signedRun.out;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(0, verify(file)) << "the signed file against its CA";
        EXPECT_NE(0, verify(file, "other-ca.pem")) << "against another CA";
        // One byte of the program's own text (a stream of the MSI holds the program).
        std::string bytes = bytesOf(file);
        const size_t at = bytes.find("This program cannot be run");
        ASSERT_NE(std::string::npos, at);
        bytes[at] ^= 0x01;
        const fs::path changed = file.string() + ".changed";
        writeFile(changed, bytes);
        EXPECT_NE(0, verify(changed)) << "a one-byte change";
    }

    // The signed program runs: its help text and exit status.
    fs::copy_file(files[0], instance() / agentFileName(), fs::copy_options::overwrite_existing);
    const CommandRun help = runAgentCommand("help");
    EXPECT_EQ(1, help.status);
    EXPECT_EQ(0u, help.out.find("usage: pvBrimlock [help | install | uninstall | start | stop]\r\n")) << help.out;
}

TEST_F(WineSigningTest, ASignedUpdatePackageStillFindsWhatItCarries) {
    const fs::path out = root() / "package";
    const fs::path module = root() / "update-module";
    const CommandRun made = runCommand(
        signingEnvironment() +
        "BRIMLOCK_UPDATE_INSTALLER=" + shellQuote(std::getenv("BRIMLOCK_WINE_UPDATE_INSTALLER")) +
        " bash " BRIMLOCK_UPDATE_PACKAGE_SCRIPT " windows " + shellQuote(agentSource().string()) + " --no-msi" +
        " --install-path " + shellQuote(windowsPath(module)) + " --out " + shellQuote(out.string()));
    ASSERT_EQ(0, made.status) << made.out;
    const fs::path package = made.out.substr(0, made.out.find('\n'));  // its path, then its md5
    ASSERT_EQ(0, verify(package)) << "the package is signed as a whole";

    // Run where a copy of the agent would be (no service: its restart only logs).
    const fs::path folder = root() / "agent-copy";
    fs::create_directories(folder / "logs");
    writeFile(folder / "pvBrimlock.exe", "the old program");
    fs::copy_file(package, folder / "update.exe");
    const CommandRun run = runCommand("cd " + shellQuote(folder.string()) + " && " + kWineRun + "update.exe");
    EXPECT_EQ(0, run.status) << bytesOf(folder / "logs" / "brimlock.log");
    EXPECT_TRUE(bytesOf(folder / "pvBrimlock.exe") == bytesOf(agentSource())) << "the carried program swapped in";
    EXPECT_TRUE(fs::exists(module / "admin" / "trystart.bat")) << "the carried install path laid out";
}

}  // namespace
