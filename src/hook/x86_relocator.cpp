#include "hook/x86_relocator.h"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <cstring>

namespace zempa::x86 {

namespace {

constexpr size_t kMaxInstruction = 15;
// How far past the displaced bytes the code is searched for branches back into them.
constexpr size_t kScanLimit = 512;

enum class Flow { Normal, End, Padding };
enum class Form { None, Jump, Conditional, Call, Counted, Other };

class Decoder {
public:
    Decoder() { ZydisDecoderInit(&decoder_, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32); }
    ZyanStatus Decode(const uint8_t* code, size_t available, ZydisDecodedInstruction& instruction) const {
        return ZydisDecoderDecodeInstruction(&decoder_, nullptr, code, available, &instruction);
    }

private:
    ZydisDecoder decoder_{};
};

Flow FlowOf(const ZydisDecodedInstruction& instruction) {
    switch (instruction.mnemonic) {
    case ZYDIS_MNEMONIC_INT3:
    case ZYDIS_MNEMONIC_UD0:
    case ZYDIS_MNEMONIC_UD1:
    case ZYDIS_MNEMONIC_UD2: return Flow::Padding;
    case ZYDIS_MNEMONIC_RET:
    case ZYDIS_MNEMONIC_IRET:
    case ZYDIS_MNEMONIC_IRETD:
    case ZYDIS_MNEMONIC_JMP:
    case ZYDIS_MNEMONIC_HLT: return Flow::End;
    default: return Flow::Normal;
    }
}

Form FormOf(const ZydisDecodedInstruction& instruction) {
    if ((instruction.attributes & ZYDIS_ATTRIB_IS_RELATIVE) == 0) return Form::None;
    // With an operand-size prefix the branch truncates EIP to 16 bits.
    if ((instruction.attributes & ZYDIS_ATTRIB_HAS_OPERANDSIZE) != 0) return Form::Other;
    const uint8_t opcode = instruction.opcode;
    if (instruction.opcode_map == ZYDIS_OPCODE_MAP_0F && (opcode & 0xF0) == 0x80) return Form::Conditional;
    if (instruction.opcode_map != ZYDIS_OPCODE_MAP_DEFAULT) return Form::Other;
    if (opcode == 0xEB || opcode == 0xE9) return Form::Jump;
    if (opcode == 0xE8) return Form::Call;
    if ((opcode & 0xF0) == 0x70) return Form::Conditional;
    if (opcode >= 0xE0 && opcode <= 0xE3) return Form::Counted;
    return Form::Other;
}

uintptr_t BranchTarget(const ZydisDecodedInstruction& instruction, uintptr_t ip) {
    const auto displacement = static_cast<uint32_t>(instruction.raw.imm[0].value.s);
    return static_cast<uint32_t>(ip + instruction.length + displacement);
}

void AppendRel32(std::vector<uint8_t>& code, uintptr_t nextIp, uintptr_t destination) {
    const auto rel = static_cast<uint32_t>(destination - nextIp);
    for (int shift = 0; shift < 32; shift += 8) code.push_back(static_cast<uint8_t>(rel >> shift));
}

// Searches the code after the displaced bytes, up to the apparent end of the
// function, for a branch into them (the first byte excepted: reaching it runs the hook).
// `furthest` starts as the furthest offset the displaced instructions branch to.
bool BranchesIntoPatch(const Decoder& decoder, uintptr_t source, size_t displaced, size_t readable, size_t furthest) {
    const auto* code = reinterpret_cast<const uint8_t*>(source);
    for (size_t offset = displaced; offset < readable;) {
        ZydisDecodedInstruction instruction;
        if (!ZYAN_SUCCESS(decoder.Decode(code + offset, readable - offset, instruction))) break;
        const uintptr_t ip = source + offset;
        const Form form = FormOf(instruction);
        if (form != Form::None) {
            const uintptr_t target = BranchTarget(instruction, ip);
            if (target > source && target < source + displaced) return true;
            if (form != Form::Call && target > ip && target < source + readable) {
                furthest = std::max(furthest, static_cast<size_t>(target - source));
            }
        }
        offset += instruction.length;
        if (FlowOf(instruction) != Flow::Normal && offset >= furthest) break;
    }
    return false;
}

} // namespace

const char* Describe(RelocateStatus status) {
    switch (status) {
    case RelocateStatus::Ok: return "ok";
    case RelocateStatus::Unreadable: return "code not readable";
    case RelocateStatus::Undecodable: return "undecodable instruction";
    case RelocateStatus::TooShort: return "code too short for the jump";
    case RelocateStatus::BranchIntoPatch: return "branch into the patched bytes";
    case RelocateStatus::Unsupported: return "instruction cannot be relocated";
    }
    return "unknown";
}

std::array<uint8_t, kJumpSize> JumpRel32(uintptr_t from, uintptr_t to) {
    const auto rel = static_cast<uint32_t>(to - (from + kJumpSize));
    return {0xE9, static_cast<uint8_t>(rel), static_cast<uint8_t>(rel >> 8), static_cast<uint8_t>(rel >> 16),
            static_cast<uint8_t>(rel >> 24)};
}

RelocateStatus RelocatedPrologue::Analyse(uintptr_t source, size_t minimumSize, RelocatedPrologue& out) {
    out = RelocatedPrologue{};
    out.source_ = source;
    const size_t readable = code::ReadableSize(source, minimumSize + kMaxInstruction + kScanLimit);
    const auto* code = reinterpret_cast<const uint8_t*>(source);
    const Decoder decoder;

    size_t offset = 0;
    while (offset < minimumSize) {
        if (offset >= readable) return RelocateStatus::Unreadable;
        ZydisDecodedInstruction instruction;
        const ZyanStatus status = decoder.Decode(code + offset, readable - offset, instruction);
        if (!ZYAN_SUCCESS(status)) {
            return status == ZYDIS_STATUS_NO_MORE_DATA ? RelocateStatus::Unreadable : RelocateStatus::Undecodable;
        }
        const Flow flow = FlowOf(instruction);
        if (flow == Flow::Padding) return RelocateStatus::TooShort;
        if (flow == Flow::End && offset + instruction.length < minimumSize) return RelocateStatus::TooShort;

        Item item;
        item.sourceOffset = static_cast<uint8_t>(offset);
        item.length = instruction.length;
        const uintptr_t ip = source + offset;
        switch (FormOf(instruction)) {
        case Form::None: item.kind = Kind::Copy; break;
        case Form::Other: return RelocateStatus::Unsupported;
        case Form::Jump: item.kind = Kind::Jump; break;
        case Form::Conditional:
            item.kind = Kind::ConditionalJump;
            item.condition = instruction.opcode & 0x0F;
            break;
        case Form::Call: item.kind = Kind::Call; break;
        case Form::Counted: item.kind = Kind::CountedJump; break;
        }
        if (item.kind != Kind::Copy) item.target = BranchTarget(instruction, ip);
        if (item.kind == Kind::Call && item.target == ip + instruction.length) {
            // call $+5; pop reg: the code wants its own address, not the copy's.
            item.kind = Kind::PushReturn;
        }
        out.items_.push_back(item);
        offset += instruction.length;
    }
    out.original_.assign(code, code + offset);

    size_t copyOffset = 0;
    for (Item& item : out.items_) {
        if (item.kind != Kind::Copy && item.kind != Kind::PushReturn && item.target >= source &&
            item.target < source + offset) {
            const auto targetOffset = item.target - source;
            const bool onInstruction = std::any_of(out.items_.begin(), out.items_.end(),
                                                   [&](const Item& other) { return other.sourceOffset == targetOffset; });
            if (!onInstruction) return RelocateStatus::BranchIntoPatch;
            item.internal = true;
        }
        switch (item.kind) {
        case Kind::Copy: item.copyLength = item.length; break;
        case Kind::Jump:
        case Kind::Call:
        case Kind::PushReturn: item.copyLength = 5; break;
        case Kind::ConditionalJump: item.copyLength = 6; break;
        case Kind::CountedJump: item.copyLength = item.length + 2u + 5u; break;
        }
        item.copyOffset = copyOffset;
        copyOffset += item.copyLength;
    }
    out.copySize_ = copyOffset;

    size_t furthest = offset;
    for (const Item& item : out.items_) {
        if (item.kind != Kind::Copy && item.kind != Kind::Call && item.target > source &&
            item.target < source + readable) {
            furthest = std::max(furthest, static_cast<size_t>(item.target - source));
        }
    }
    if (BranchesIntoPatch(decoder, source, offset, readable, furthest)) return RelocateStatus::BranchIntoPatch;
    return RelocateStatus::Ok;
}

uintptr_t RelocatedPrologue::Resolve(const Item& item, uintptr_t at) const {
    if (!item.internal) return item.target;
    for (const Item& other : items_) {
        if (source_ + other.sourceOffset == item.target) return at + other.copyOffset;
    }
    return item.target; // unreachable: Analyse refuses targets between instructions
}

std::vector<uint8_t> RelocatedPrologue::Emit(uintptr_t at) const {
    std::vector<uint8_t> code;
    code.reserve(CopySize());
    for (const Item& item : items_) {
        const uintptr_t here = at + item.copyOffset;
        const uintptr_t destination = Resolve(item, at);
        const uint8_t* original = original_.data() + item.sourceOffset;
        switch (item.kind) {
        case Kind::Copy: code.insert(code.end(), original, original + item.length); break;
        case Kind::Jump:
            code.push_back(0xE9);
            AppendRel32(code, here + 5, destination);
            break;
        case Kind::Call:
            code.push_back(0xE8);
            AppendRel32(code, here + 5, destination);
            break;
        case Kind::PushReturn:
            code.push_back(0x68);
            AppendRel32(code, 0, item.target);
            break;
        case Kind::ConditionalJump:
            code.push_back(0x0F);
            code.push_back(static_cast<uint8_t>(0x80 | item.condition));
            AppendRel32(code, here + 6, destination);
            break;
        case Kind::CountedJump:
            // jecxz/loop have only a rel8 form: branch over a short jump to a near jump.
            code.insert(code.end(), original, original + item.length - 1);
            code.push_back(0x02);
            code.push_back(0xEB);
            code.push_back(0x05);
            code.push_back(0xE9);
            AppendRel32(code, here + item.length + 2 + 5, destination);
            break;
        }
    }
    const auto back = JumpRel32(at + copySize_, source_ + original_.size());
    code.insert(code.end(), back.begin(), back.end());
    return code;
}

std::vector<uint8_t> RelocatedPrologue::JumpPatch(uintptr_t to) const {
    std::vector<uint8_t> patch(DisplacedSize(), 0xCC);
    const auto jump = JumpRel32(source_, to);
    std::copy(jump.begin(), jump.end(), patch.begin());
    return patch;
}

std::vector<code::IpMove> RelocatedPrologue::MovesInto(uintptr_t at) const {
    std::vector<code::IpMove> moves;
    moves.reserve(items_.size());
    for (const Item& item : items_) moves.push_back({source_ + item.sourceOffset, at + item.copyOffset});
    return moves;
}

} // namespace zempa::x86
