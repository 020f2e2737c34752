// The client libraries against the real simulated service over loopback: every function's main
// path and its failures, faults from the configuration and the "service lost" drill. What the
// outputs put out is tested in tst_cratesim_output.cpp.
#include "client/conversion.h"
#include "protocol/messages.h"
#include "support/crateservice.h"
#include "support/moduledescriptor.h"
#include "vrd8api.h"
#include "vrtapi.h"

#include <QElapsedTimer>
#include <QTextCodec>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Builds a configuration text with count crates, each holding one slot 2. For count 2 it names
// C-01 and C-02; for 0 only the comment line remains, so the service starts with no crate at all.
QString crates(int count)
{
    QString text = "# generated\n";
    // Numbers start at 1 and are padded to two digits, so crate 1 is C-01. crateList() rebuilds
    // the same names from its array index plus one, and the two formats must stay alike.
    for (int i = 1; i <= count; ++i)
        text += QString("[crate C-%1]\n[slot 2]\n").arg(i, 2, 10, QChar('0'));
    return text;
}

} // namespace

// QFETCH and addColumn carry values in a QVariant, which needs std::vector<int> declared as a
// metatype. The macro has to stand at global scope, ahead of its first use.
Q_DECLARE_METATYPE(std::vector<int>)

class TestCratesimLibraries : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this slot before the first test, and a QSKIP here skips the whole class, not
    // just one function.
    void initTestCase()
    {
#ifndef CRATESIM_EXECUTABLE
        QSKIP("built against a vendor's crate libraries: no simulated crate system to test");
#endif
    }
    void crateList_data();
    void crateList();
    void crateSlots();
    void recordMisuse();
    void openModule_data();
    void openModule();
    void openRefusedWhileHeld();
    void configValidation_data();
    void configValidation();
    void processData();
    void processDataRoundsAsLround_data();
    void processDataRoundsAsLround();
    void dataWordCheckFindsEveryBadWord();
    void sendAndStartChecks();
    void stopWithZeroWait();
    void stopRequestAnsweredLater();
    void faults_data();
    void faults();
    void shortSendAndDrop();
    void serviceLost();
    void errorTexts();
};

// The rows with 16 and 17 crates sit on both sides of the list's capacity: an extra crate must be
// left out without an error and without a write past the array.
void TestCratesimLibraries::crateList_data()
{
    QTest::addColumn<int>("configured");
    QTest::addColumn<int>("listed");
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("sixteen") << 16 << 16;
    QTest::newRow("seventeen: the 17th is not listed") << 17 << 16;
}

// Opens a control connection and lists the crates twice. Note the sense of VRT_IsOpened
// throughout: 0 means open, any other value means not open.
void TestCratesimLibraries::crateList()
{
    QFETCH(int, configured);
    QFETCH(int, listed);
    CrateService service;
    QVERIFY(service.start(crates(configured)));
    TVRT control;
    QCOMPARE(VRT_Init(&control), VRT_OK);
    QVERIFY(VRT_IsOpened(&control) != 0);
    QCOMPARE(
        VRT_OpenSvcControl(&control, ModuleDescriptor::localhost, ModuleDescriptor::programPort),
        VRT_OK);
    QCOMPARE(VRT_IsOpened(&control), 0);
    // Filled with 0x55, the letter U, with which no configured serial begins. An untouched entry
    // can therefore be told from both a listed crate and an empty string.
    char list[VRT_MAX_CRATES][VRT_SERIAL_SIZE];
    std::memset(list, 0x55, sizeof list); // entries after the last crate stay as they were
    QCOMPARE(VRT_GetCrates(&control, list), VRT_OK);
    // With one crate configured, list[0] must read C-01 and every later entry must still begin
    // with 0x55. With none, the second branch checks the whole array.
    for (int i = 0; i < VRT_MAX_CRATES; ++i) {
        if (i < listed)
            QCOMPARE(QString(list[i]), QString("C-%1").arg(i + 1, 2, 10, QChar('0')));
        else
            QCOMPARE(list[i][0], char(0x55));
    }
    // The control connection stays usable.
    QCOMPARE(VRT_GetCrates(&control, list), VRT_OK);
    QCOMPARE(VRT_Close(&control), VRT_OK);
    QVERIFY(VRT_IsOpened(&control) != 0);
}

// Reads a crate's slot map over a crate connection, then goes through the ways in which opening a
// crate fails. The same record serves for all of it and is not initialised again after a close or
// a failed open.
void TestCratesimLibraries::crateSlots()
{
    CrateService service;
    // Slot 1 sets its module type; slots 2 and 16 leave it out and get 0x2222. Slots 1 and 16 are
    // the two ends of the map.
    QVERIFY(service.start("[crate A]\n[slot 1]\ntype = 0x1111\n[slot 2]\n[slot 16]\noutputs = 4\n"
                          "[crate B]\nrefuse = yes\n[slot 3]\n"));
    TVRT crate;
    VRT_Init(&crate);
    QCOMPARE(
        VRT_OpenCrate(&crate, ModuleDescriptor::localhost, ModuleDescriptor::programPort, 0, "A"),
        VRT_OK);
    QCOMPARE(VRT_IsOpened(&crate), 0);
    // Prefilled with 0xFFFF so that an empty slot the library failed to write would not pass for
    // the 0 it has to report.
    uint16_t modules[VRT_MAX_SLOTS];
    std::fill(std::begin(modules), std::end(modules), uint16_t(0xFFFF));
    QCOMPARE(VRT_GetCrateModules(&crate, modules), VRT_OK);
    // Index i stands for slot i + 1: slot 1 is expected at index 0 and slot 16 at index 15.
    const uint16_t expected[VRT_MAX_SLOTS] = {0x1111, 0x2222, 0, 0, 0, 0, 0, 0,
                                              0,      0,      0, 0, 0, 0, 0, 0x2222};
    for (int i = 0; i < VRT_MAX_SLOTS; ++i)
        QCOMPARE(modules[i], expected[i]);
    // A crate connection does not list crates.
    char list[VRT_MAX_CRATES][VRT_SERIAL_SIZE] = {};
    QCOMPARE(VRT_GetCrates(&crate, list), VRT_E_NOT_OPENED);
    QCOMPARE(VRT_Close(&crate), VRT_OK);

    // Crate B exists but refuses, while C is not configured; the client must be able to tell the
    // two cases apart by the code.
    QCOMPARE(
        VRT_OpenCrate(&crate, ModuleDescriptor::localhost, ModuleDescriptor::programPort, 0, "B"),
        VRT_E_REFUSED);
    QVERIFY(VRT_IsOpened(&crate) != 0);
    QCOMPARE(
        VRT_OpenCrate(&crate, ModuleDescriptor::localhost, ModuleDescriptor::programPort, 0, "C"),
        VRT_E_NO_CRATE);
    // The serial begins with the name of an existing crate, so a comparison of the first letters
    // alone would show up here as a successful open.
    QCOMPARE(VRT_OpenCrate(&crate, ModuleDescriptor::localhost, ModuleDescriptor::programPort, 0,
                           "A-serial-far-too-long"),
             VRT_E_NO_CRATE);
    // Crate A opened above with 0 as the fourth argument. Only that value differs here, so it
    // alone is the cause of the error.
    QCOMPARE(
        VRT_OpenCrate(&crate, ModuleDescriptor::localhost, ModuleDescriptor::programPort, 1, "A"),
        VRT_E_ARGUMENT);
    // None of the failed opens may leave the record looking open.
    QCOMPARE(VRT_GetCrateModules(&crate, modules), VRT_E_NOT_OPENED);
    QVERIFY(service.log().contains("refused"));
}

// Calls on null, unprepared, unopened and already opened records. The service runs for all but the
// last two checks, so the codes come from the state of the record and not from a missing
// connection.
void TestCratesimLibraries::recordMisuse()
{
    CrateService service;
    QVERIFY(service.start());
    QCOMPARE(VRT_Init(nullptr), VRT_E_ARGUMENT);
    QCOMPARE(VRD8_Init(nullptr), VRD8_E_ARGUMENT);
    TVRT fresh;
    // A local record has indeterminate contents; zeroing it makes the test repeatable. All zeros
    // must not count as initialised: VRT_Init has to run first.
    std::memset(&fresh, 0, sizeof fresh);
    QCOMPARE(VRT_OpenSvcControl(&fresh, ModuleDescriptor::localhost, ModuleDescriptor::programPort),
             VRT_E_NOT_INITIALISED);
    QCOMPARE(VRT_IsOpened(nullptr), VRT_E_ARGUMENT);
    TVRD8 unprepared;
    std::memset(&unprepared, 0, sizeof unprepared);
    // Crate VRT-0001 has a VRD8 in slot 2 in the default configuration, so nothing but the
    // unprepared record can make this open fail.
    QCOMPARE(VRD8_Open(&unprepared, ModuleDescriptor::localhost, ModuleDescriptor::programPort,
                       "VRT-0001", 2),
             VRD8_E_NOT_INITIALISED);
    QVERIFY(VRD8_IsOpened(&unprepared) != 0);

    TVRT control;
    VRT_Init(&control);
    char list[VRT_MAX_CRATES][VRT_SERIAL_SIZE] = {};
    // Initialised but not opened: a different state from the zeroed record above, with a code of
    // its own.
    QCOMPARE(VRT_GetCrates(&control, list), VRT_E_NOT_OPENED);
    QCOMPARE(VRT_Close(&control), VRT_E_NOT_OPENED);
    QCOMPARE(
        VRT_OpenSvcControl(&control, ModuleDescriptor::localhost, ModuleDescriptor::programPort),
        VRT_OK);
    // Neither a second control open nor a crate open may replace the live connection. That it
    // survived both is shown by the VRT_Close below, which still returns VRT_OK.
    QCOMPARE(
        VRT_OpenSvcControl(&control, ModuleDescriptor::localhost, ModuleDescriptor::programPort),
        VRT_E_ALREADY_OPENED);
    QCOMPARE(VRT_OpenCrate(&control, ModuleDescriptor::localhost, ModuleDescriptor::programPort, 0,
                           "VRT-0001"),
             VRT_E_ALREADY_OPENED);
    QCOMPARE(VRT_GetCrates(&control, nullptr), VRT_E_ARGUMENT);
    QCOMPARE(VRT_Close(&control), VRT_OK);
    // Closing twice is an error, not a no-op: callers that clean up after a failure have to expect
    // this code.
    QCOMPARE(VRT_Close(&control), VRT_E_NOT_OPENED);

    // open() succeeds without a separate init call here, so the descriptor helper prepares its
    // record itself, unlike the bare TVRD8 above.
    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
    QCOMPARE(module.open(), VRD8_E_ALREADY_OPENED);
    QCOMPARE(VRD8_Close(&module.d), VRD8_OK);
    QCOMPARE(VRD8_Close(&module.d), VRD8_E_NOT_OPENED);
    QCOMPARE(VRD8_Reset(&module.d), VRD8_E_NOT_OPENED);
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_E_NOT_OPENED);
    // A null pointer with a count of 0 still yields the "not opened" code: the state of the record
    // is reported ahead of anything about the arguments.
    QCOMPARE(VRD8_Send(&module.d, nullptr, 0, 0), VRD8_E_NOT_OPENED);

    // No service on the port at all.
    service.stop();
    QCOMPARE(
        VRT_OpenSvcControl(&control, ModuleDescriptor::localhost, ModuleDescriptor::programPort),
        VRT_E_CONNECT);
    // The record closed above is tried again and gets as far as connecting, so an earlier close
    // does not stand in the way of a new open.
    QCOMPARE(module.open(), VRD8_E_CONNECT);
}

// The serial and outputs columns matter only in rows that expect VRD8_OK; openModule() returns
// before it reads them in the others.
void TestCratesimLibraries::openModule_data()
{
    QTest::addColumn<QString>("crate");
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("outputs");
    QTest::newRow("slot 2") << "VRT-0001" << 2 << VRD8_OK << "D8A10213" << 8;
    QTest::newRow("slot 5") << "VRT-0001" << 5 << VRD8_OK << "D8A10547" << 8;
    QTest::newRow("slot 7, four outputs") << "VRT-0001" << 7 << VRD8_OK << "D8B20734" << 4;
    // A slot with another type of module and an empty slot give the same code, so a caller cannot
    // tell them apart from the result of the open.
    QTest::newRow("another module type") << "VRT-0001" << 1 << VRD8_E_NO_MODULE << "" << 0;
    QTest::newRow("empty slot") << "VRT-0001" << 3 << VRD8_E_NO_MODULE << "" << 0;
    QTest::newRow("crate without VRD8") << "VRT-0002" << 3 << VRD8_E_NO_MODULE << "" << 0;
    QTest::newRow("no such crate") << "VRT-0009" << 2 << VRD8_E_NO_CRATE << "" << 0;
    // Slots count from 1 to 16. The two values just outside are argument errors, not missing
    // modules.
    QTest::newRow("slot 0") << "VRT-0001" << 0 << VRD8_E_ARGUMENT << "" << 0;
    QTest::newRow("slot 17") << "VRT-0001" << 17 << VRD8_E_ARGUMENT << "" << 0;
}

// Opens one module per row and checks what the open has written into the descriptor.
void TestCratesimLibraries::openModule()
{
    QFETCH(QString, crate);
    QFETCH(int, slot);
    QFETCH(int, result);
    QFETCH(QString, serial);
    QFETCH(int, outputs);
    CrateService service;
    QVERIFY(service.start());
    // Declared after the service and so destroyed before it: the descriptor goes while the service
    // object still exists. The other tests keep this order too.
    ModuleDescriptor module;
    QCOMPARE(module.open(crate.toUtf8().constData(), slot), result);
    // Checks both directions at once: the record is open after a success and not open after any
    // failure.
    QCOMPARE(VRD8_IsOpened(&module.d) == 0, result == VRD8_OK);
    if (result != VRD8_OK)
        return;
    QCOMPARE(QString(module.d.moduleSerial), serial);
    // The version comes as two separate texts, joined here with a dot for the comparison.
    QCOMPARE(QString("%1.%2").arg(module.d.versionText1, module.d.versionText2), QString("2.14"));
    QCOMPARE(int(module.d.moduleChannelCount), outputs);
}

// A module belongs to one client at a time. The hold covers the single module and not its crate,
// as the open of slot 5 shows.
void TestCratesimLibraries::openRefusedWhileHeld()
{
    CrateService service;
    QVERIFY(service.start());
    ModuleDescriptor first, second;
    QCOMPARE(first.open(), VRD8_OK);
    QCOMPARE(second.open(), VRD8_E_BUSY);
    // The refused open leaves the record closed, which is why the next line can use it again for
    // another slot.
    QVERIFY(VRD8_IsOpened(&second.d) != 0);
    QCOMPARE(second.open("VRT-0001", 5), VRD8_OK); // another module is free
    QCOMPARE(VRD8_Close(&second.d), VRD8_OK);
    QCOMPARE(VRD8_Close(&first.d), VRD8_OK);
    // Compared once, without retries: after an ordinary close the module must already be free by
    // the time VRD8_Close has returned.
    QCOMPARE(second.open(), VRD8_OK);
}

// A table word is the output number, 1 to 8, plus 0x10 when the output goes through the divider:
// 0x12 is output 2 through the divider. Slot 2 has eight outputs and slot 7 has four.
void TestCratesimLibraries::configValidation_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("divider");
    QTest::addColumn<int>("count");
    QTest::addColumn<QVector<uint32_t>>("table");
    QTest::addColumn<int>("result");
    using Table = QVector<uint32_t>;
    QTest::newRow("valid") << 2 << 60 << 2 << Table{1, 0x12} << VRD8_OK;
    // Together with the next row and the valid one this fixes the limits of the divider: 0 and 60
    // are accepted, 61 is not.
    QTest::newRow("divider 0") << 2 << 0 << 1 << Table{8} << VRD8_OK;
    QTest::newRow("divider 61") << 2 << 61 << 1 << Table{1} << VRD8_E_CONFIG;
    QTest::newRow("count 0") << 2 << 60 << 0 << Table{} << VRD8_E_CONFIG;
    // The three outputs are valid and distinct, so the row fails on the count alone.
    QTest::newRow("count 3") << 2 << 60 << 3 << Table{1, 2, 3} << VRD8_E_CONFIG;
    QTest::newRow("count 8 on four outputs")
        << 7 << 60 << 8 << Table{1, 2, 3, 4, 5, 6, 7, 8} << VRD8_E_CONFIG;
    QTest::newRow("count 4 on four outputs") << 7 << 60 << 4 << Table{4, 3, 2, 1} << VRD8_OK;
    // Output 5 exists on a module with eight outputs. The limit follows the module that was
    // opened, not the largest one.
    QTest::newRow("output 5 on four outputs") << 7 << 60 << 1 << Table{5} << VRD8_E_CONFIG;
    QTest::newRow("word 0") << 2 << 60 << 2 << Table{1, 0} << VRD8_E_CONFIG;
    QTest::newRow("output 9") << 2 << 60 << 1 << Table{9} << VRD8_E_CONFIG;
    // 0x101 is output 1 with bit 8 set as well. A check that masked the word first would let it
    // through.
    QTest::newRow("stray bit") << 2 << 60 << 1 << Table{0x101} << VRD8_E_CONFIG;
    // 0x13 is output 3 through the divider. Two words that differ only in the path still name the
    // same output and count as a repeat.
    QTest::newRow("repeated output") << 2 << 60 << 2 << Table{3, 0x13} << VRD8_E_CONFIG;
    // With a count of 1 only the first word is looked at; the repeated 1 and the invalid 0xFFFF
    // behind it must do no harm.
    QTest::newRow("entries past the count ignored")
        << 2 << 60 << 1 << Table{1, 1, 0xFFFF} << VRD8_OK;
}

// Writes the row straight into the record's fields and calls VRD8_Config itself, so that invalid
// values reach the library unchanged.
void TestCratesimLibraries::configValidation()
{
    QFETCH(int, slot);
    QFETCH(int, divider);
    QFETCH(int, count);
    QFETCH(QVector<uint32_t>, table);
    QFETCH(int, result);
    CrateService service;
    QVERIFY(service.start());
    ModuleDescriptor module;
    QCOMPARE(module.open("VRT-0001", slot), VRD8_OK);
    // Copies the whole table of the row, including entries past the count, which one of the rows
    // relies on.
    for (int i = 0; i < table.size(); ++i)
        module.d.channelTable[i] = table[i];
    module.d.channelCount = static_cast<uint8_t>(count);
    module.d.frequencyDivider = static_cast<uint8_t>(divider);
    module.d.ringMode = 1;
    QCOMPARE(VRD8_Config(&module.d), result);
    if (result != VRD8_OK) {
        // Rejected: the module stays without a configuration.
        const uint32_t word = 0;
        // The word itself is valid (position 0, code 0), so the error can only come from the
        // missing configuration.
        QCOMPARE(VRD8_Send(&module.d, &word, 1, 0), VRD8_E_NOT_CONFIGURED);
        return;
    }
    // While the output runs the configuration cannot change.
    const std::vector<uint32_t> words = module.words(ModuleDescriptor::sines(count, 10, 0.5));
    QCOMPARE(module.send(words), int(words.size()));
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_OK);
    // The record still holds the values accepted a moment ago; the refusal is due to the running
    // output alone.
    QCOMPARE(VRD8_Config(&module.d), VRD8_E_RUNNING);
}

// Checks the order of the state and argument tests in VRD8_ProcessData, then four conversions
// worked out by hand.
void TestCratesimLibraries::processData()
{
    CrateService service;
    QVERIFY(service.start());
    ModuleDescriptor module;
    // The last two values lie beyond their paths: -12 V on the direct one, which ends at 10 V, and
    // -2 V on the divided one, which ends at 1 V.
    double volts[4] = {1.0, 0.5, -12.0, -2.0};
    uint32_t words[4] = {};
    QCOMPARE(VRD8_ProcessData(&module.d, volts, words, 4, 1), VRD8_E_NOT_OPENED);
    QCOMPARE(module.open(), VRD8_OK);
    QCOMPARE(VRD8_ProcessData(&module.d, volts, words, 4, 1), VRD8_E_NOT_CONFIGURED);
    // In configure() a negative number stands for an output through the divider. With two entries
    // the words alternate: even indexes belong to output 3, odd ones to output 5.
    QCOMPARE(module.configure({3, -5}), VRD8_OK);
    QCOMPARE(VRD8_ProcessData(&module.d, volts, words, 4, 0), VRD8_E_ARGUMENT);
    QCOMPARE(VRD8_ProcessData(&module.d, volts, words, -1, 1), VRD8_E_ARGUMENT);
    QCOMPARE(VRD8_ProcessData(&module.d, nullptr, words, 4, 1), VRD8_E_ARGUMENT);
    // A count of 0 is a valid empty job, while -1 above is an error.
    QCOMPARE(VRD8_ProcessData(&module.d, volts, words, 0, 1), VRD8_OK);
    QCOMPARE(VRD8_ProcessData(&module.d, volts, words, 4, 1), VRD8_OK);
    // Slot 0 direct: 1 V is a tenth of full scale; slot 1 through the divider: 0.5 V is half.
    QCOMPARE(words[0], uint32_t(3277));
    // 0.5 × 32767 = 16383.5, a tie, which goes away from zero to 16384. Bits 16 and up hold the
    // position in the table, here 1.
    QCOMPARE(words[1], uint32_t(16384) | (1u << 16));
    // Beyond the path's limit: saturated at full scale.
    QCOMPARE(words[2], uint32_t(uint16_t(-32767)));
    // The cast to uint16_t keeps the negative code, 0x8001, within the low 16 bits; with its sign
    // extended it would overwrite the position bits.
    QCOMPARE(words[3], uint32_t(uint16_t(-32767)) | (1u << 16));
    // An output number out of range gives 0, a word that VRD8_Config refuses, so the mistake
    // surfaces there at the latest.
    QCOMPARE(VRD8_CreateLChannel(0, false), 0u);
    QCOMPARE(VRD8_CreateLChannel(9, true), 0u);
    QCOMPARE(VRD8_CreateLChannel(8, true), 0x18u);
}

// The tables cover the counts 1, 2, 4 and 8; the mixed ones make neighbouring values use different
// ranges.
void TestCratesimLibraries::processDataRoundsAsLround_data()
{
    QTest::addColumn<std::vector<int>>("table"); // outputs, negative through the divider
    QTest::newRow("one direct") << std::vector<int>{1};
    QTest::newRow("two mixed") << std::vector<int>{2, -7};
    QTest::newRow("four mixed") << std::vector<int>{-1, 3, -4, 8};
    QTest::newRow("eight mixed") << std::vector<int>{1, -2, 3, -4, 5, -6, 7, -8};
}

void TestCratesimLibraries::processDataRoundsAsLround()
{
    // Every word as the documented rule has it, word by word: code = lround(volts × 32767 /
    // path range), NaN as 0, saturated at ±32767; for a count that is no multiple of 8 and
    // values at and around every rounding edge.
    QFETCH(std::vector<int>, table);
    CrateService service;
    QVERIFY(service.start());
    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
    QCOMPARE(module.configure(table), VRD8_OK);
    const int n = int(table.size());
    std::vector<double> volts;
    // 0.49999999999999994 is the largest double below 0.5. On the direct path it aims at code 0,
    // where adding 0.5 and cutting off would give 1. The infinities and ±1e300 must saturate.
    const double specials[] = {0.0,       -0.0,  std::nan(""), INFINITY,
                               -INFINITY, 1e300, -1e300,       10.0,
                               -10.0,     1.0,   -1.0,         0.49999999999999994 / 3276.7};
    // Each value is pushed n times in a row, so it meets every slot once. The vector's length
    // stays a multiple of n, which the loop below depends on.
    for (const double v : specials)
        for (int c = 0; c < n; ++c)
            volts.push_back(v);
    // A fixed seed gives the same values on every run, so a failure can be repeated. The
    // multiplication wraps modulo 2^64, which is well defined for unsigned types.
    uint64_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The shift leaves 53 bits, just what a double holds exactly, so the division by 2^53 adds
        // no rounding and the result stays below 1.
        const double unit = double(state >> 11) / double(1ull << 53); // [0, 1)
        // The values pushed so far fill whole rounds of the table, so i % n is the slot this value
        // will land in.
        const double range = table[size_t(i % n)] < 0 ? 1.0 : 10.0;
        // Picks a code between about -33000 and 33000, slightly past the limits so that some
        // values saturate. Every third one is aimed at a tie: unit 0.75 gives 16500.5 when i is a
        // multiple of 3 and 16500.75 otherwise.
        const double code = std::floor((unit - 0.5) * 2 * 33000) + (i % 3 == 0 ? 0.5 : unit);
        // Turns the code back into volts for the slot's path: 16500.5 becomes about 5.036 V on the
        // direct path and a tenth of that through the divider.
        volts.push_back(code * range / 32767.0);
    }
    // A few ulps either side of the half-way points, where a rounding trick would slip.
    for (const double k : {0.0, 1.0, 2.0, 99.0, 4095.0, 16383.0, 32766.0}) {
        for (const double sign : {1.0, -1.0}) {
            double edge = sign * (k + 0.5);
            // Goes four representable values towards zero. The next loop then steps outwards
            // through eight: four short of the tie, the tie itself at step 4 and three beyond it.
            for (int step = 0; step < 4; ++step)
                edge = std::nextafter(edge, 0.0);
            for (int step = 0; step < 8; ++step) {
                // The slot follows from the position the value is about to take, so the volts have
                // to be scaled for that slot's path.
                const int c = int(volts.size() % size_t(n));
                volts.push_back(edge / (table[size_t(c)] < 0 ? 32767.0 : 3276.7));
                edge = std::nextafter(edge, sign * INFINITY);
            }
        }
    }
    // Leaves five values after the last full run of eight, so the code for the remainder is tested
    // as well.
    while (volts.size() % 8 != 5) // a tail past the last run of eight
        volts.push_back(0.3);
    std::vector<uint32_t> words(volts.size());
    QCOMPARE(VRD8_ProcessData(&module.d, volts.data(), words.data(), int(words.size()), 1),
             VRD8_OK);
    // Every vector width this processor runs gives the library's words (which the loop below
    // holds against the rule): the library uses only the widest.
    for (const cratesim::protocol::VectorWidth width :
         cratesim::protocol::supportedVectorWidths()) {
        // A fresh, zeroed buffer for each width, so words from the width before cannot hide one
        // that was not written.
        std::vector<uint32_t> narrower(volts.size());
        // Calls the conversion directly, with the table the descriptor holds since configure(),
        // because VRD8_ProcessData offers no choice of width.
        cratesim::client::convertVolts(width, volts.data(), narrower.data(), int(volts.size()),
                                       module.d.configuredTable, unsigned(n));
        QVERIFY2(narrower == words, qPrintable(QStringLiteral("width %1").arg(int(width))));
    }
    for (size_t i = 0; i < volts.size(); ++i) {
        const int slot = int(i % size_t(n));
        const double scaled = volts[i] * (table[size_t(slot)] < 0 ? 32767.0 : 32767.0 / 10.0);
        // NaN has to be sorted out first, as clamp would pass it on. Clamping comes before lround,
        // whose result is unspecified when the value does not fit a long, as with 1e300.
        const long code =
            std::isnan(scaled) ? 0 : std::lround(std::clamp(scaled, -32767.0, 32767.0));
        // The mask cuts off the sign extension: code -1 in slot 1 becomes 0x1FFFF.
        const uint32_t expected = (uint32_t(code) & 0xFFFFu) | (uint32_t(slot) << 16);
        // Fails with the index and the input at 17 significant digits, enough to give back the
        // very same double when tracing a rounding error.
        if (words[i] != expected)
            QFAIL(qPrintable(QStringLiteral("word %1 of %2 V: %3, expected %4")
                                 .arg(i)
                                 .arg(volts[i], 0, 'g', 17)
                                 .arg(words[i])
                                 .arg(expected)));
    }
}

void TestCratesimLibraries::dataWordCheckFindsEveryBadWord()
{
    // The check both sides make of every data word, at every vector width this processor runs:
    // good blocks pass, and one bad word anywhere (in a vector round or in the tail after the
    // last one) fails the block.
    for (const cratesim::protocol::VectorWidth width :
         cratesim::protocol::supportedVectorWidths()) {
        for (const unsigned channels : {1u, 2u, 4u, 8u}) {
            // The lengths lie just below, on and above multiples of 8, 16 and 32, so blocks with
            // and without a tail both occur.
            for (const size_t count :
                 {size_t(1), size_t(7), size_t(8), size_t(15), size_t(16), size_t(17), size_t(31),
                  size_t(32), size_t(33), size_t(1000), size_t(65536)}) {
                std::vector<uint32_t> words(count);
                // Positions run round the table and the codes vary. Every fifth word has 0x8001
                // set in it, which makes the code negative; the lowest bit keeps it from becoming
                // the forbidden 0x8000.
                for (size_t i = 0; i < count; ++i)
                    words[i] = uint32_t((i % channels) << 16) | uint32_t((i * 7919) & 0x7FFF) |
                               (i % 5 == 0 ? 0x8001u : 0u); // negative codes too
                const QString where = QStringLiteral("width %1, %2 channels, %3 words")
                                          .arg(int(width))
                                          .arg(channels)
                                          .arg(count);
                QVERIFY2(cratesim::protocol::validDataWords(width, words.data(), count, channels),
                         qPrintable(where));
                // Each word breaks a single rule and is valid otherwise, so no other part of the
                // check can catch it by chance. With two channels the first is position 2, one
                // past the last.
                const uint32_t bad[] = {
                    channels << 16,                     // position past the table
                    (1u << 19) | 0x0001u,               // a bit above the position
                    0x80000000u,                        // the top bit
                    (words[0] & 0xFFFF0000u) | 0x8000u, // the code -32768
                };
                // First, middle and last word, and the last word of the final full run of sixteen:
                // index 31 for a count of 33.
                for (const size_t at : {size_t(0), count / 2, count - 1, (count / 16) * 16 - 1}) {
                    // Below sixteen words the last expression is 0 - 1, which wraps to the largest
                    // size_t and is skipped here.
                    if (at >= count)
                        continue;
                    for (const uint32_t word : bad) {
                        const uint32_t kept = words[at];
                        words[at] = word;
                        QVERIFY2(
                            !cratesim::protocol::validDataWords(width, words.data(), count,
                                                                channels),
                            qPrintable(
                                where +
                                QStringLiteral(", bad word %1 at %2").arg(word, 0, 16).arg(at)));
                        // Restores the good word, so that each check sees exactly one bad word in
                        // the block.
                        words[at] = kept;
                    }
                }
            }
        }
    }
}

// Walks through the states of a module: opened, configured, loaded, running, reset. Each call is
// tried once too early as well as at its proper time.
void TestCratesimLibraries::sendAndStartChecks()
{
    CrateService service;
    QVERIFY(service.start());
    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
    const uint32_t word = 0;
    QCOMPARE(VRD8_Send(&module.d, &word, 1, 0), VRD8_E_NOT_CONFIGURED);
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_E_NOT_CONFIGURED);
    QCOMPARE(module.configure({1, 2}), VRD8_OK);
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_E_NOT_CONFIGURED); // ring mode without a pattern
    QCOMPARE(VRD8_Send(&module.d, &word, -1, 0), VRD8_E_ARGUMENT);
    QCOMPARE(VRD8_Send(&module.d, nullptr, 1, 0), VRD8_E_ARGUMENT);
    const uint32_t foreign = 2u << 16; // position 2 in a table of two
    QCOMPARE(VRD8_Send(&module.d, &foreign, 1, 0), VRD8_E_ARGUMENT);
    // VRD8_Send returns the number of words taken, so 0 is a success here and only negative values
    // are errors.
    QCOMPARE(VRD8_Send(&module.d, &word, 0, 0), 0);
    // The smallest full pattern, one word for each of the two outputs, is enough to start ring
    // mode.
    QCOMPARE(module.send(module.words(ModuleDescriptor::sines(2, 1, 1.0))), 2);
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_OK);
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_E_RUNNING);
    // Reset is allowed while the output runs. It drops the configuration, so configure() is needed
    // again before anything can be sent.
    QCOMPARE(VRD8_Reset(&module.d), VRD8_OK);
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_E_NOT_CONFIGURED); // reset cleared it
    QCOMPARE(module.configure({1, 2}), VRD8_OK);
    // Ring mode: more words than the buffer holds are refused whole.
    std::vector<uint32_t> many(VRD8_BUFFER_WORDS / 2 + 2, 0);
    // Takes two words more than half of the buffer, so the same block cannot fit a second time.
    QCOMPARE(module.send(many), int(many.size()));
    QCOMPARE(module.send(many), VRD8_E_RING_FULL);
    // Exactly the room left after the first send. It would not fit if the refused send had left
    // even a part of its words behind.
    QCOMPARE(VRD8_Send(&module.d, many.data(), VRD8_BUFFER_WORDS / 2 - 2, 0),
             VRD8_BUFFER_WORDS / 2 - 2);
}

// Pins down what the wait argument means before a start, during a run and after a stop request.
void TestCratesimLibraries::stopWithZeroWait()
{
    CrateService service;
    QVERIFY(service.start());
    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
    QCOMPARE(module.configure({1}), VRD8_OK);
    QCOMPARE(module.send(module.words(ModuleDescriptor::sines(1, 500, 1.0))), 500);
    // A module that was never started counts as stopped, so waiting for it succeeds at once.
    QCOMPARE(VRD8_DACStopResponseWait(&module.d, 0), VRD8_OK); // nothing runs
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_OK);
    // Without a stop request the output keeps running.
    QCOMPARE(VRD8_DACStopResponseWait(&module.d, 50), VRD8_E_TIMEOUT);
    QCOMPARE(VRD8_DACStopRequest(&module.d), VRD8_OK);
    // A wait of 0 still takes in the answer to the stop request; it does not report a time-out
    // just because no time was granted.
    QCOMPARE(VRD8_DACStopResponseWait(&module.d, 0), VRD8_OK);
    // A negative wait is accepted and does not turn into an argument error.
    QCOMPARE(VRD8_DACStopResponseWait(&module.d, -5), VRD8_OK);
    QCOMPARE(VRD8_DACStopRequest(&module.d), VRD8_OK); // stopping a stopped module is fine
    // The pattern stays in the buffer: a new start repeats it.
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_OK);
}

// A stop request goes out without waiting for its answer: the next call on the record reads it
// first. A service that has stopped answering fails that call, not the request.
void TestCratesimLibraries::stopRequestAnsweredLater()
{
    CrateService service;
    QVERIFY(service.start());
    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
    QCOMPARE(module.configure({1}), VRD8_OK);
    QCOMPARE(module.send(module.words(ModuleDescriptor::sines(1, 500, 1.0))), 500);
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_OK);
    QCOMPARE(VRD8_DACStopRequest(&module.d), VRD8_OK);
    QCOMPARE(VRD8_Reset(&module.d), VRD8_OK); // the stop's answer, then the reset's own
    QCOMPARE(VRD8_DACStopResponseWait(&module.d, 0), VRD8_OK);

    // The reset above has cleared the configuration and the pattern, so both are set up anew for
    // the second half.
    QCOMPARE(module.configure({1}), VRD8_OK);
    QCOMPARE(module.send(module.words(ModuleDescriptor::sines(1, 500, 1.0))), 500);
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_OK);
    // SIGSTOP freezes the service without closing its connections. The system still accepts the
    // bytes sent to it, so the request goes out while no answer can come back.
    const pid_t pid = pid_t(service.processId());
    ::kill(pid, SIGSTOP);
    QElapsedTimer timer;
    timer.start();
    // Results and times are only stored until SIGCONT has been sent: a failing QCOMPARE returns
    // from the function and would leave the service frozen.
    const int request = VRD8_DACStopRequest(&module.d);
    const qint64 requestMs = timer.elapsed();
    const int wait = VRD8_DACStopResponseWait(&module.d, 0);
    const qint64 waitMs = timer.elapsed();
    ::kill(pid, SIGCONT);
    QCOMPARE(request, VRD8_OK);
    // Far below the call time-out, which shows that the request did not wait for an answer.
    QVERIFY2(requestMs < VRD8_CALL_TIMEOUT_MS / 2, qPrintable(QString::number(requestMs)));
    QCOMPARE(wait, VRD8_E_TIMEOUT);
    // The caller's wait was 0, yet reading the outstanding answer may take the full call time-out.
    // The upper bound leaves room for a slow machine.
    QVERIFY(waitMs >= VRD8_CALL_TIMEOUT_MS && waitMs < 3 * VRD8_CALL_TIMEOUT_MS);
    QVERIFY(VRD8_IsOpened(&module.d) != 0); // the failed read closed the record
    // Free again once the service, running again, has seen the connection go (opened once).
    int opened = VRD8_E_BUSY;
    QTRY_COMPARE(opened = opened == VRD8_OK ? opened : module.open(), VRD8_OK);
}

// The step names must match those run() knows in faults(), and the result is the code expected
// from that step.
void TestCratesimLibraries::faults_data()
{
    QTest::addColumn<QString>("configuration");
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("result");
    const QString slot = "[crate VRT-0001]\n[slot 2]\n";
    QTest::newRow("open") << slot + "fail-open = VRD8_E_HARDWARE"
                          << "open" << VRD8_E_HARDWARE;
    // A fault can be given as a number as well as by name; -2016 must arrive as the same code as
    // in the other rows.
    QTest::newRow("reset") << slot + "fail-reset = -2016"
                           << "reset" << VRD8_E_HARDWARE;
    QTest::newRow("config") << slot + "fail-config = VRD8_E_HARDWARE"
                            << "config" << VRD8_E_HARDWARE;
    QTest::newRow("start") << slot + "fail-start = VRD8_E_HARDWARE"
                           << "start" << VRD8_E_HARDWARE;
    // The key stands ahead of the slot section and so belongs to the crate; it still has to reach
    // the module in slot 2.
    QTest::newRow("start, crate-wide") << "[crate VRT-0001]\nfail-start = VRD8_E_TIMEOUT\n[slot 2]"
                                       << "start" << VRD8_E_TIMEOUT;
    QTest::newRow("stop-wait") << slot + "fail-stop-wait = VRD8_E_HARDWARE"
                               << "stop-wait" << VRD8_E_HARDWARE;
    QTest::newRow("close, module held, then let go") << slot + "fail-close = VRD8_E_HARDWARE"
                                                     << "close" << VRD8_E_HARDWARE;
    QTest::newRow("close, module released") << slot + "fail-close = VRD8_E_TIMEOUT"
                                            << "close" << VRD8_E_TIMEOUT;
    // The number after the code limits how often the fault strikes: the first reset fails, and the
    // result expected here is that of the second.
    QTest::newRow("once only") << slot + "fail-reset = VRD8_E_HARDWARE 1\n"
                               << "reset twice" << VRD8_OK;
}

// Runs the lifecycle step by step up to the one named in the row. Earlier steps must succeed, so a
// fault that strikes at the wrong call is noticed too.
void TestCratesimLibraries::faults()
{
    QFETCH(QString, configuration);
    QFETCH(QString, step);
    QFETCH(int, result);
    CrateService service;
    QVERIFY(service.start(configuration));
    ModuleDescriptor module;
    // The lifecycle the program runs; every step before the faulty one succeeds.
    auto run = [&](const QString& name) -> int {
        if (name == "open")
            return module.open();
        if (name == "reset")
            return VRD8_Reset(&module.d);
        if (name == "reset twice") {
            // The first result is dropped on purpose; the caller compares only the second.
            VRD8_Reset(&module.d);
            return VRD8_Reset(&module.d);
        }
        if (name == "config")
            return module.configure({1, 2});
        if (name == "send") {
            const std::vector<uint32_t> words = module.words(ModuleDescriptor::sines(2, 100, 1.0));
            // Turns the word count into a code, as the loop compares every step with VRD8_OK. A
            // short send counts as a failure.
            return module.send(words) == int(words.size()) ? VRD8_OK : -1;
        }
        if (name == "start")
            return VRD8_DACStart(&module.d);
        if (name == "stop")
            return VRD8_DACStopRequest(&module.d);
        if (name == "stop-wait")
            return VRD8_DACStopResponseWait(&module.d, 0);
        // Any name not handled above ends up here, so a misspelt step would close the module.
        return VRD8_Close(&module.d);
    };
    // The order matters: sending needs a configuration, and starting needs a pattern.
    for (const QString name : {"open", "reset", "reset twice", "config", "send", "start", "stop",
                               "stop-wait", "close"}) {
        // The double reset runs only in its own row, and there the plain reset is left out: it
        // would use up the single fault beforehand.
        if ((name == "reset twice" && step != name) || (name == "reset" && step == "reset twice"))
            continue;
        const int rc = run(name);
        if (name == step) {
            QCOMPARE(rc, result);
            break;
        }
        QCOMPARE(rc, VRD8_OK);
    }
    // The service is a process of its own and its log may arrive late, hence the retries.
    QTRY_VERIFY(step == "reset twice" || service.log().contains("fault: "));
    if (step == "close") {
        // A failed close ends the connection whatever the code: the service releases the
        // module for the next client, and a new open works on the same descriptor.
        ModuleDescriptor other;
        QVERIFY(VRD8_IsOpened(&module.d) != 0);
        // The release may take a moment. The second half of the condition covers a repeated
        // evaluation after a successful open, when open() itself reports that the record is
        // already open.
        QTRY_VERIFY(other.open() == VRD8_OK || VRD8_IsOpened(&other.d) == 0);
        VRD8_Close(&other.d); // fails again with a lasting fault, and lets go all the same
        QVERIFY(VRD8_IsOpened(&other.d) != 0);
        QTRY_VERIFY(module.open() == VRD8_OK || VRD8_IsOpened(&module.d) == 0);
    }
}

// Two faults in the flow of data: a module that takes only part of each send, and a connection
// that breaks off once enough words have passed.
void TestCratesimLibraries::shortSendAndDrop()
{
    CrateService service;
    QVERIFY(service.start("[crate VRT-0001]\n[slot 2]\nshort-send = 100\n"
                          "[slot 5]\ndrop-after-words = 150000\n"));
    ModuleDescriptor shortModule, dropModule;
    QCOMPARE(shortModule.open(), VRD8_OK);
    QCOMPARE(shortModule.configure({1}), VRD8_OK);
    const std::vector<uint32_t> words = shortModule.words(ModuleDescriptor::sines(1, 100000, 1.0));
    // A short send is reported by its count and not by an error code, so callers must compare the
    // count with what they sent.
    QCOMPARE(shortModule.send(words), 100);
    QCOMPARE(shortModule.send(words), 100); // every call
    // The ring holds the words taken, none of those refused.
    QCOMPARE(VRD8_DACStart(&shortModule.d), VRD8_OK);
    // Two sends of 100 accepted words each make a pattern of 200.
    QTRY_VERIFY2(service.log().contains("slot 2: start ring, pattern of 200 words"),
                 qPrintable(service.log()));

    QCOMPARE(dropModule.open("VRT-0001", 5), VRD8_OK);
    QCOMPARE(dropModule.configure({1}), VRD8_OK);
    // The words were made for the other module but suit this one, since both have the same table.
    // The first 100000 stay below the limit of 150000; the second send would reach 200000.
    QCOMPARE(dropModule.send(words), 100000);
    QCOMPARE(dropModule.send(words), VRD8_E_CLOSED);
    QVERIFY(VRD8_IsOpened(&dropModule.d) != 0);
    // The loss is reported once as closed; after that the record behaves like any other that is
    // not open.
    QCOMPARE(VRD8_Reset(&dropModule.d), VRD8_E_NOT_OPENED);
    // The dropped connection released the module.
    QTRY_VERIFY(dropModule.open("VRT-0001", 5) == VRD8_OK || VRD8_IsOpened(&dropModule.d) == 0);
}

// Kills the service with a control connection open, one module running and a send blocked on
// another. Then checks that everything fails in good time and that the same records work after a
// restart.
void TestCratesimLibraries::serviceLost()
{
    CrateService service;
    QVERIFY(service.start());
    TVRT control;
    VRT_Init(&control);
    QCOMPARE(
        VRT_OpenSvcControl(&control, ModuleDescriptor::localhost, ModuleDescriptor::programPort),
        VRT_OK);
    ModuleDescriptor module, waiting;
    QCOMPARE(module.open(), VRD8_OK);
    QCOMPARE(module.configure({1, 2}, 60, false), VRD8_OK);
    QCOMPARE(waiting.open("VRT-0001", 5), VRD8_OK);
    QCOMPARE(waiting.configure({1}, 60, false), VRD8_OK);
    const std::vector<uint32_t> words = module.words(ModuleDescriptor::sines(2, 100000, 1.0));
    QCOMPARE(module.send(words), 200000);
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_OK);
    // A send blocked for room when the service goes.
    std::vector<uint32_t> full(VRD8_BUFFER_WORDS, 0);
    // One word short of a full buffer. This module is not started, so nothing makes room and the
    // larger send below has to wait.
    QCOMPARE(waiting.send(std::vector<uint32_t>(full.begin(), full.end() - 1)),
             VRD8_BUFFER_WORDS - 1);
    // Written by the thread and read only after join(), which orders the accesses; no lock is
    // needed.
    int blockedResult = 0;
    QElapsedTimer blockedTimer;
    blockedTimer.start();
    qint64 blockedFor = 0;
    std::thread blocked([&] {
        blockedResult = waiting.send(words, 60000);
        blockedFor = blockedTimer.elapsed();
    });
    // Gives the thread time to get into its send before the service is killed.
    QTRY_VERIFY(blockedTimer.elapsed() > 100);
    service.kill();
    blocked.join();
    QVERIFY(blockedResult < 0);
    // Less than the 60 seconds the send was allowed: the lost connection ended it, not its
    // time-out.
    QVERIFY(blockedFor < 60000);

    // Every call fails with a code, within its time-out.
    QElapsedTimer timer;
    timer.start();
    const int sent = module.send(words);
    QVERIFY(sent == VRD8_E_CLOSED || sent == VRD8_E_NOT_OPENED);
    QVERIFY(VRD8_IsOpened(&module.d) != 0);
    QVERIFY(VRD8_IsOpened(&waiting.d) != 0);
    // A braced list is evaluated from left to right, so the calls run in this order, all of them
    // before the first check.
    for (int rc : {VRD8_Reset(&module.d), module.configure({1}), VRD8_DACStart(&module.d),
                   VRD8_DACStopRequest(&module.d), VRD8_DACStopResponseWait(&module.d, 0)})
        QVERIFY(rc < 0);
    char list[VRT_MAX_CRATES][VRT_SERIAL_SIZE] = {};
    // Nothing has used this connection since the kill, so VRT_IsOpened has to notice the loss by
    // itself.
    QVERIFY(VRT_IsOpened(&control) != 0);
    QVERIFY(VRT_GetCrates(&control, list) < 0);
    QCOMPARE(module.open(), VRD8_E_CONNECT);
    QCOMPARE(
        VRT_OpenSvcControl(&control, ModuleDescriptor::localhost, ModuleDescriptor::programPort),
        VRT_E_CONNECT);
    // All the calls together take less than one call time-out, so none of them sat out a wait for
    // an answer.
    QVERIFY(timer.elapsed() < VRD8_CALL_TIMEOUT_MS);

    // After a restart new connections work.
    QVERIFY(service.restart());
    QCOMPARE(
        VRT_OpenSvcControl(&control, ModuleDescriptor::localhost, ModuleDescriptor::programPort),
        VRT_OK);
    QCOMPARE(VRT_GetCrates(&control, list), VRT_OK);
    QCOMPARE(QString(list[0]), QString("VRT-0001"));
    QCOMPARE(module.open(), VRD8_OK);
    QCOMPARE(waiting.open("VRT-0001", 5), VRD8_OK);
    QCOMPARE(VRT_Close(&control), VRT_OK);
}

// The library returns its texts as Windows-1251 bytes, so each is decoded before it is compared.
void TestCratesimLibraries::errorTexts()
{
    QTextCodec* codec = QTextCodec::codecForName("Windows-1251");
    QVERIFY(codec);
    // 12345 is no error code. Its text serves below as the mark of a code that has no text of its
    // own.
    const QString unknown = codec->toUnicode(VRD8_GetErrorString(12345));
    QVERIFY(unknown.contains(QString::fromUtf8("Неизвестный")));
    QSet<QString> texts;
    // Relies on the codes being consecutive, rising from the first to the last; a code added
    // outside these ends would go unchecked.
    for (int code = VRD8_E_ALREADY_OPENED; code <= VRD8_E_NOT_INITIALISED; ++code) {
        const char* raw = VRD8_GetErrorString(code);
        QVERIFY(raw && *raw);
        const QString text = codec->toUnicode(raw);
        QVERIFY2(text != unknown, qPrintable(QString::number(code)));
        // At least one Cyrillic letter, which catches a text left untranslated.
        QVERIFY2(text.contains(QRegularExpression("[А-Яа-я]")), qPrintable(text));
        texts.insert(text);
    }
    // The set drops duplicates, so its size equals the number of codes only if no two share a
    // text.
    QCOMPARE(texts.size(), VRD8_E_NOT_INITIALISED - VRD8_E_ALREADY_OPENED + 1);
    QCOMPARE(codec->toUnicode(VRD8_GetErrorString(VRD8_E_BUSY)),
             QString::fromUtf8("Модуль открыт другим клиентом"));
    // The crate library's codes are looked up through the same function, so one call serves for
    // both ranges.
    for (int code = VRT_E_ALREADY_OPENED; code <= VRT_E_NOT_INITIALISED; ++code)
        QVERIFY(codec->toUnicode(VRD8_GetErrorString(code)) != unknown);
    QVERIFY(codec->toUnicode(VRD8_GetErrorString(VRD8_OK)) != unknown);
}

// Supplies main() and runs the slots. The moc output is included below because the class with
// Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(TestCratesimLibraries)
#include "tst_cratesim_libraries.moc"
