// A run record file: any text either gives no record or a record that is
// written again and read back unchanged, so that marking it undone can save it.
#include "FuzzCheck.hpp"

#include <cstdint>
#include <string_view>

#include "kit/RunLog.hpp"

using namespace kestrava;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto date = RunRecordCoding::parseDate(text)) {
        const auto again = RunRecordCoding::parseDate(RunRecordCoding::formatDate(*date));
        check(again == date, "a date changes when written and read back");
    }

    const auto record = RunRecordCoding::decode(text);
    if (!record)
        return 0;
    const auto encoded = RunRecordCoding::encode(*record);
    check(encoded.has_value(), "a readable record cannot be written");
    const auto again = RunRecordCoding::decode(*encoded);
    check(again.has_value(), "a written record cannot be read back");
    check(*again == *record, "a record changes when written and read back");

    (void)record->copyCount();
    (void)record->moveCount();
    (void)record->quarantineCount();
    (void)record->bytes();
    (void)record->undoable();
    return 0;
}
