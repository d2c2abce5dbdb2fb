/*
 * Checks the search for the radio's tty, and what CSerialPort::Open makes of it, on an imitation
 * device tree in a temporary directory, so no USB hardware is needed. Table rows build a tree,
 * FindRadioPort searches it below the given roots, and outcome, path and number are compared. In
 * the last test the device nodes are symlinks to a pseudo-terminal, and an injected opener fails
 * chosen nodes and records the ones tried, which shows how Open moves from serial number 0006 to
 * 0001. Two smaller tables fix which tty names are accepted and which number a name yields.
 */
#include "serial/linux/FindRadioPort.h"

#include <fcntl.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SerialTestSupport.h"
#include "serial/CSerialPort.h"
#include "words/PortMessages.h"

namespace trelvik {
namespace {

namespace fs = std::filesystem;
using namespace test;
using Outcome = PortLookup::Outcome;

// A small stand-in for /sys and /dev. Devices and their interfaces are laid
// out as the kernel does: bus/usb/devices/<dev> with idVendor, idProduct and
// serial; interfaces as <dev>/<dev>:1.<n> (also listed in bus/usb/devices,
// where they have no idVendor); a USB serial tty as <interface>/ttyUSBn, an
// ACM tty as <interface>/tty/ttyACMn.
class FakeUsbTree {
public:
    FakeUsbTree()
    {
        // Both directories exist even in an empty tree, so the row without USB devices tests an
        // empty list, not a missing one.
        fs::create_directories(Devices());
        fs::create_directories(DevRoot());
    }

    // Returns the device's directory, to which interfaces or a tty are then added. The name is a
    // bus position such as 1-1 and plays no part in the identity, which lies in the three
    // attribute files.
    fs::path Device(const std::string& name, const std::string& vendor, const std::string& product,
                    const std::string& serial)
    {
        const fs::path device = Devices() / name;
        fs::create_directories(device);
        WriteAttribute(device / "idVendor", vendor);
        WriteAttribute(device / "idProduct", product);
        WriteAttribute(device / "serial", serial);
        return device;
    }

    fs::path Interface(const fs::path& device, const std::string& number)
    {
        // The attribute has two digits but the directory name has no leading zero: "01" on device
        // 1-1 becomes 1-1:1.1.
        const std::string name = device.filename().string() + ":1." + std::to_string(std::stoi(number));
        const fs::path interface = device / name;
        fs::create_directories(interface);
        WriteAttribute(interface / "bInterfaceNumber", number);
        // Puts the interface next to the devices in the listing, so the search also meets entries
        // without an identity and has to pass over them. Adding the same number twice to one
        // device throws, because the link already exists.
        fs::create_directory_symlink(interface, Devices() / name);
        return interface;
    }

    // The name appears twice, as in ttyUSB0/tty/ttyUSB0. The parent may be an interface or the
    // device itself. The name is not checked, so tests can plant ones that must be refused.
    static void UsbTty(const fs::path& parent, const std::string& name)
    {
        fs::create_directories(parent / name / "tty" / name);
    }

    // One level less than a USB serial tty: the tty directory sits directly below the parent, so
    // the search has to know both layouts.
    static void AcmTty(const fs::path& parent, const std::string& name) { fs::create_directories(parent / "tty" / name); }

    // /dev/<name> as a symlink to a real line.
    void Node(const std::string& name, const std::string& target)
    {
        fs::create_symlink(target, DevRoot() / name);
    }

    DiscoveryRoots Roots() const { return {(dir_.Path() / "sys").string(), DevRoot().string()}; }
    fs::path DevRoot() const { return dir_.Path() / "dev"; }

private:
    fs::path Devices() const { return dir_.Path() / "sys" / "bus" / "usb" / "devices"; }

    static void WriteAttribute(const fs::path& file, const std::string& value)
    {
        // The trailing newline is what sysfs attributes have too. The search must ignore it, or
        // "0006" would never match.
        std::ofstream(file) << value << '\n';
    }

    TempDir dir_;
};

// The radio as it usually looks: one interface, numbered 00, with a ttyUSB.
fs::path AddRadio(FakeUsbTree& tree, const std::string& device, const std::string& serial, const std::string& tty)
{
    // The identity the search asks for. The device's directory is returned so that a row can add
    // further interfaces or a tty on the device itself.
    const fs::path radio = tree.Device(device, "10c4", "ea60", serial);
    FakeUsbTree::UsbTty(tree.Interface(radio, "00"), tty);
    return radio;
}

TEST(FindRadioPort, Lookup_FindsOnlyTheRadioAndOnlyOnItselfOrItsInterfaceZero)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*build)(FakeUsbTree&);
        const char* instance;
        Outcome outcome;
        const char* tty;
        int number;
    };
    // Three outcomes are kept apart. Found needs a matching device with an acceptable tty, on the
    // device or on interface 0. Unusable means that the device matches but offers no such tty.
    // NotFound means that no device has the vendor, product and serial number asked for.
    const std::vector<Case> cases = {
        {"ttyUSB under interface 0", [](FakeUsbTree& t) { AddRadio(t, "1-1", "0006", "ttyUSB0"); },
         "0006", Outcome::Found, "ttyUSB0", 0},
        {"ACM tty under interface 0",
         [](FakeUsbTree& t) {
             FakeUsbTree::AcmTty(t.Interface(t.Device("1-1", "10c4", "ea60", "0006"), "00"), "ttyACM2");
         },
         "0006", Outcome::Found, "ttyACM2", 2},
        {"identity written in capitals", [](FakeUsbTree& t) {
             // Vendor and product are compared without regard to case.
             FakeUsbTree::UsbTty(t.Interface(t.Device("1-1", "10C4", "EA60", "0006"), "00"), "ttyUSB1");
         },
         "0006", Outcome::Found, "ttyUSB1", 1},
        {"a tty on the device itself is taken before interface 0's",
         [](FakeUsbTree& t) { FakeUsbTree::UsbTty(AddRadio(t, "1-1", "0006", "ttyUSB6"), "ttyUSB5"); },
         "0006", Outcome::Found, "ttyUSB5", 5},
        {"several interfaces, the tty on interface 0",
         [](FakeUsbTree& t) {
             const fs::path radio = AddRadio(t, "1-1", "0006", "ttyUSB4");
             // The tty on interface 1 has the lower number, so a search that simply took the
             // lowest ttyUSB would return 3 instead of 4.
             FakeUsbTree::UsbTty(t.Interface(radio, "01"), "ttyUSB3");
         },
         "0006", Outcome::Found, "ttyUSB4", 4},
        {"several interfaces, a tty only on interface 1",
         [](FakeUsbTree& t) {
             const fs::path radio = t.Device("1-1", "10c4", "ea60", "0006");
             // Interface 0 exists but is bare. The tty on interface 1 must not be taken in its
             // place, so the device counts as unusable.
             t.Interface(radio, "00");
             FakeUsbTree::UsbTty(t.Interface(radio, "01"), "ttyUSB3");
         },
         "0006", Outcome::Unusable, "", -1},
        {"the radio without any tty (a bridge claimed by another service)",
         [](FakeUsbTree& t) { t.Interface(t.Device("1-1", "10c4", "ea60", "0006"), "00"); }, "0006",
         Outcome::Unusable, "", -1},
        {"a tty name with a blank", [](FakeUsbTree& t) { AddRadio(t, "1-1", "0006", "ttyUSB0 x"); }, "0006",
         Outcome::Unusable, "", -1},
        {"a tty name with dots", [](FakeUsbTree& t) { AddRadio(t, "1-1", "0006", "ttyUSB.."); }, "0006",
         Outcome::Unusable, "", -1},
        {"a tty name with a shell character", [](FakeUsbTree& t) { AddRadio(t, "1-1", "0006", "ttyUSB0;x"); },
         "0006", Outcome::Unusable, "", -1},
        {"a refused name on the device is not passed over for interface 0",
         [](FakeUsbTree& t) { FakeUsbTree::UsbTty(AddRadio(t, "1-1", "0006", "ttyUSB0"), "ttyUSB$1"); }, "0006",
         Outcome::Unusable, "", -1},
        {"only 0001 registered, 0006 asked", [](FakeUsbTree& t) { AddRadio(t, "1-1", "0001", "ttyUSB0"); },
         "0006", Outcome::NotFound, "", -1},
        {"another instance name, 0006 asked", [](FakeUsbTree& t) { AddRadio(t, "1-1", "0007", "ttyUSB0"); },
         "0006", Outcome::NotFound, "", -1},
        {"another instance name, 0001 asked", [](FakeUsbTree& t) { AddRadio(t, "1-1", "0007", "ttyUSB0"); },
         "0001", Outcome::NotFound, "", -1},
        {"an instance name that only starts alike", [](FakeUsbTree& t) { AddRadio(t, "1-1", "00061", "ttyUSB0"); },
         "0006", Outcome::NotFound, "", -1},
        {"another vendor", [](FakeUsbTree& t) {
             // One digit off in the vendor, with everything else matching, is enough to rule the
             // device out.
             FakeUsbTree::UsbTty(t.Interface(t.Device("1-1", "10c5", "ea60", "0006"), "00"), "ttyUSB0");
         },
         "0006", Outcome::NotFound, "", -1},
        {"another product", [](FakeUsbTree& t) {
             FakeUsbTree::UsbTty(t.Interface(t.Device("1-1", "10c4", "ea61", "0006"), "00"), "ttyUSB0");
         },
         "0006", Outcome::NotFound, "", -1},
        {"no USB devices at all", [](FakeUsbTree&) {}, "0006", Outcome::NotFound, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh tree for each row, since all rows use the same device name 1-1.
        FakeUsbTree tree;
        c.build(tree);
        const PortLookup lookup = FindRadioPort(c.instance, tree.Roots());
        EXPECT_EQ(lookup.outcome, c.outcome);
        if (c.outcome == Outcome::Found) {
            // No row creates a node below the dev root, so Found says only what the sysfs tree
            // shows. Whether the node exists comes out when it is opened.
            EXPECT_EQ(lookup.devicePath, (tree.DevRoot() / c.tty).string());
        } else {
            EXPECT_EQ(lookup.devicePath, "");
        }
        EXPECT_EQ(lookup.portNumber, c.number);
        // The detail text is filled exactly when the outcome is Unusable.
        EXPECT_EQ(lookup.detail.empty(), c.outcome != Outcome::Unusable);
    }
}

TEST(FindRadioPort, TtyNames_OnlyPlainNamesAreAccepted)
{
    // Accepted are letters, digits and underscores, from 1 to 32 characters. The row with an
    // embedded null gives its length, 3 + 1 + 3 = 7; without it the string would end after "tty"
    // and the null would not be tested.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ttyUSB0", true},     {"ttyACM12", true},      {"tty_X1", true},  {"", false},
        {".", false},          {"..", false},           {"ttyUSB0/../x", false},
        {"../ttyUSB0", false}, {"ttyUSB0 ", false},     {"ttyUSB0\n", false},
        {"tty-USB0", false},   {std::string("tty\0USB", 7), false},
        {std::string(32, 't'), true},                  {std::string(33, 't'), false},
    };
    for (const auto& [name, plain] : cases) {
        EXPECT_EQ(IsPlainTtyName(name), plain) << '"' << name << '"';
    }
}

TEST(FindRadioPort, PortNumber_IsTheNumberTheTtyNameEndsWith)
{
    // Only digits at the very end count, so a trailing slash gives -1, as does a name without
    // digits. 99999999999 is beyond the range of an int and also gives -1, not a wrapped number.
    const std::vector<std::pair<std::string, int>> cases = {
        {"ttyUSB3", 3},       {"/dev/ttyUSB3", 3}, {"/dev/pts/7", 7},          {"/dev/ttyACM12", 12},
        {"/dev/radio", -1},   {"ttyUSB", -1},      {"/dev/ttyUSB3/", -1},      {"", -1},
        {"ttyUSB99999999999", -1},
    };
    for (const auto& [path, number] : cases) {
        EXPECT_EQ(TtyNumberOf(path), number) << path;
    }
}

// Open's two lookups on a fake tree whose /dev nodes lead to a real pty line.
// The opener fails chosen nodes and records every node tried.
class InjectingOpener : public PortOpener {
public:
    int OpenDevice(const std::string& path, int flags) override
    {
        const std::string name = fs::path(path).filename().string();
        // Recorded before the failure check, so that nodes which fail are part of the record too.
        tried.push_back(name);
        if (const auto it = failures.find(name); it != failures.end()) {
            // Set directly before returning, because the caller learns the cause of a failed open
            // from errno.
            errno = it->second;
            return -1;
        }
        // A node that was never created fails here with the system's own ENOENT and needs no entry
        // in failures.
        return ::open(path.c_str(), flags);
    }
    // From the bare node name, such as ttyUSB0, to the errno its opening should fail with.
    std::map<std::string, int> failures;
    std::vector<std::string> tried;
};

TEST(FindRadioPort, OpenLooksUpSecondInstanceOnlyWhenFirstGaveNoPort)
{
    struct Bench {
        FakeUsbTree tree;
        PtyPair pty;
        InjectingOpener opener;
        // With node false the tty is listed in the sysfs tree but has no entry below the dev root,
        // so the lookup succeeds and the open then fails.
        void Radio(const std::string& device, const std::string& serial, const std::string& tty, bool node)
        {
            AddRadio(tree, device, serial, tty);
            if (node) {
                tree.Node(tty, pty.SlavePath());
            }
        }
    };
    struct Case {
        const char* what;
        void (*build)(Bench&);
        bool opened;
        OpenFailure::Reason reason;
        std::vector<std::string> tried;
        int number;
    };
    // The tried column separates the two kinds of failure. A node that cannot be opened sends Open
    // on to 0001, so both names appear. A device under 0006 without a tty ends the search at once:
    // the list stays empty although 0001 would have opened.
    const std::vector<Case> cases = {
        {"radio under 0006", [](Bench& b) { b.Radio("1-1", "0006", "ttyUSB0", true); }, true,
         OpenFailure::Reason::None, {"ttyUSB0"}, 0},
        {"radio only under 0001", [](Bench& b) { b.Radio("1-2", "0001", "ttyUSB3", true); }, true,
         OpenFailure::Reason::None, {"ttyUSB3"}, 3},
        {"0006 without tty ends Open before 0001 is looked up",
         [](Bench& b) {
             b.tree.Interface(b.tree.Device("1-1", "10c4", "ea60", "0006"), "00");
             b.Radio("1-2", "0001", "ttyUSB3", true);
         },
         false, OpenFailure::Reason::FoundNoTty, {}, -1},
        {"0006's node missing, 0001 opens",
         [](Bench& b) {
             b.Radio("1-1", "0006", "ttyUSB0", false);
             b.Radio("1-2", "0001", "ttyUSB3", true);
         },
         true, OpenFailure::Reason::None, {"ttyUSB0", "ttyUSB3"}, 3},
        {"0006 busy, 0001 opens",
         [](Bench& b) {
             b.Radio("1-1", "0006", "ttyUSB0", true);
             b.Radio("1-2", "0001", "ttyUSB3", true);
             b.opener.failures["ttyUSB0"] = EBUSY;
         },
         true, OpenFailure::Reason::None, {"ttyUSB0", "ttyUSB3"}, 3},
        {"0006 denied and no 0001: the denial is the reason",
         [](Bench& b) {
             b.Radio("1-1", "0006", "ttyUSB0", true);
             // The later lookup of 0001 finds nothing, but that must not replace the more useful
             // reason already noted for 0006.
             b.opener.failures["ttyUSB0"] = EACCES;
         },
         false, OpenFailure::Reason::PermissionDenied, {"ttyUSB0"}, -1},
        {"nothing registered", [](Bench&) {}, false, OpenFailure::Reason::NotFound, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the port and so destroyed after it; the port's options hold a pointer to
        // the opener in here.
        Bench bench;
        ASSERT_TRUE(bench.pty.Ok());
        c.build(bench);
        const DiscoveryRoots roots = bench.tree.Roots();
        CSerialPort::Options options;
        options.platform =
            std::make_shared<PlatformHooks>(PlatformHooks{roots.sysfsRoot, roots.devRoot, &bench.opener});
        CSerialPort port(options);

        EXPECT_EQ(port.Open(nullptr), c.opened);
        EXPECT_EQ(port.LastOpenFailure().reason, c.reason);
        // Compares order as well as names: 0006's node has to come first.
        EXPECT_EQ(bench.opener.tried, c.tried);
        EXPECT_EQ(port.IsOpen(), c.opened);
        if (c.opened) {
            EXPECT_EQ(port.PortNumber(), c.number);
            // The last node tried is the one that opened. Rows that open have at least one entry,
            // so back() is valid.
            EXPECT_EQ(port.DevicePath(), (bench.tree.DevRoot() / c.tried.back()).string());
        }
        if (c.reason == OpenFailure::Reason::PermissionDenied) {
            // The path belongs to the node that was refused, so the user can be told which one to
            // get access to.
            EXPECT_EQ(port.LastOpenFailure().devicePath, (bench.tree.DevRoot() / "ttyUSB0").string());
        }
        if (c.reason == OpenFailure::Reason::NotFound) {
            // What was looked for, and the two ways on.
            EXPECT_EQ(OpenFailureExplanation(port.LastOpenFailure()),
                      "Looked for a USB serial bridge 10c4:ea60 with serial number 0006 or 0001. For a radio on "
                      "another cable, start the tool with --port PATH; to try the tool without a radio, start it "
                      "with --demo.");
        }
        port.Close();
    }
}

}  // namespace
}  // namespace trelvik
