// The simulated service's own reads of host files never wait on a FIFO: a scenario file, and a
// scenario object's data file replaced by a FIFO after loading.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "runtime_test_util.h"
#include "service_test_util.h"

namespace servicetest {
namespace {

class SpecialFilesTest : public ServiceTest {
protected:
    runtimetest::ScratchDir dir;
};

TEST_F(SpecialFilesTest, AScenarioFileThatIsAFifoIsReadWhenItHoldsData) {
    const std::string fifo = dir.file("scenario.json");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    EXPECT_EQ(QelMtpSim_LoadScenarioFile(fifo.c_str()), -1);  // no writer: nothing to read, at once
    // A writer has written and gone while a reader holds the FIFO: the scenario is read to its end.
    int holder = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string text = R"({"devices":[{"pnpId":"p"}]})";
    ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(writer);
    EXPECT_EQ(QelMtpSim_LoadScenarioFile(fifo.c_str()), 0) << QelMtpSim_LastError();
    ::close(holder);
}

TEST_F(SpecialFilesTest, ADataFileReplacedByAFifoFailsTheReadAtOnce) {
    const std::string data = dir.file("data.bin");
    std::ofstream(data) << "bytes";
    qeltest::LoadScenario(R"({"devices":[{"pnpId":"p","objects":[{"id":"s","parent":"DEVICE","kind":"storage","name":"S"},)"
                          R"({"id":"f","parent":"s","name":"f.bin","data":{"file":")" + data + R"("}}]}]})");
    char buffer[8];
    EXPECT_EQ(QelMtpSim_ReadObjectData("p", "f", 0, buffer, sizeof buffer), 5);
    std::filesystem::remove(data);
    ASSERT_EQ(::mkfifo(data.c_str(), 0666), 0);
    EXPECT_EQ(QelMtpSim_ReadObjectData("p", "f", 0, buffer, sizeof buffer), -1);
    auto content = OpenContent(u"p");
    std::string bytes;
    EXPECT_EQ(ReadAll(content.get(), u"f", &bytes), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

}  // namespace
}  // namespace servicetest
