/*
 * Searches a text for a case-insensitive regular expression, with work bounded by the length of
 * the text times the size of the compiled program. Parser reads the pattern into a tree of Nodes,
 * Emitter flattens the tree into Instructions, and Search follows all the states a match could be
 * in side by side instead of backtracking. Case is settled while parsing, by putting both cases of
 * a letter in a byte set, so Search only tests bytes.
 */
#include "instruments/LinearPattern.h"

#include <cctype>
#include <memory>

namespace trelvik::instruments {
namespace {

// The largest n or m in {n,m}. Emitter writes the body out once per count, so counts cost program
// space.
constexpr int kMaxCount = 100;
// Nested counts multiply: (?:(?:a{100}){100}){100} asks for a million instructions, and Emit gives
// up just past this limit.
constexpr std::size_t kMaxInstructions = 20000;

// bytes belongs to Bytes, min and max to Repeat. A Repeat has exactly one child, an Alternate at
// least two.
struct Node {
    enum Kind { Bytes, Concat, Alternate, Repeat, Begin, End, Empty } kind = Empty;
    std::bitset<256> bytes;
    std::vector<std::unique_ptr<Node>> children;
    int min = 0;
    int max = -1;  // -1: no bound
};
using NodePtr = std::unique_ptr<Node>;

NodePtr Make(Node::Kind kind) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    return node;
}

// Only ASCII letters gain their other case; a byte of 128 or more stands for itself, so accented
// letters stay case-sensitive.
void AddFolded(std::bitset<256>& set, unsigned char c) {
    set.set(c);
    if (c < 128 && std::isalpha(c)) {
        set.set(static_cast<unsigned char>(std::tolower(c)));
        set.set(static_cast<unsigned char>(std::toupper(c)));
    }
}

// Recursive descent: Alternation calls Concatenation, which takes an Atom and its Repetitions, and
// a group in Atom calls Alternation again. at_ is the next unread byte. After an error a method
// may return null or a partial tree, so error_ decides, not the pointer.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    NodePtr Parse(std::string& error) {
        NodePtr root = Alternation();
        // Alternation stops at a ')' that closes no group: "a)" leaves at_ at 1 and is reported at
        // character 2.
        if (error_.empty() && at_ < text_.size()) Fail(text_[at_] == ')' ? "unbalanced parenthesis" : "unexpected character");
        if (!error_.empty()) {
            error = error_;
            return nullptr;
        }
        return root;
    }

private:
    // Keeps the first error. From then on More() is false, which ends the loops of the callers.
    bool Fail(const std::string& what) {
        if (error_.empty()) error_ = what + " at character " + std::to_string(at_ + 1);
        return false;
    }
    bool More() const { return at_ < text_.size() && error_.empty(); }

    // A single branch comes back without an Alternate around it. A branch may be empty: "a|" also
    // matches nothing at all, and so finds a match in every text.
    NodePtr Alternation() {
        NodePtr first = Concatenation();
        if (!More() || text_[at_] != '|') return first;
        NodePtr alternate = Make(Node::Alternate);
        alternate->children.push_back(std::move(first));
        while (More() && text_[at_] == '|') {
            ++at_;
            alternate->children.push_back(Concatenation());
        }
        return alternate;
    }

    // Stops before '|' or ')' and leaves it to the caller. An empty pattern gives a Concat without
    // children, which matches in every text.
    NodePtr Concatenation() {
        NodePtr concat = Make(Node::Concat);
        while (More() && text_[at_] != '|' && text_[at_] != ')') {
            NodePtr atom = Atom();
            if (!atom) return concat;
            atom = Repetitions(std::move(atom));
            if (!atom) return concat;
            concat->children.push_back(std::move(atom));
        }
        return concat;
    }

    bool Number(int& out) {
        std::size_t start = at_;
        out = 0;
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
            // Tested before each further digit: out is at most 100 when it is multiplied, so a
            // long run of digits cannot overflow it.
            if (out > kMaxCount) return Fail("a repetition count above " + std::to_string(kMaxCount));
            out = out * 10 + (text_[at_++] - '0');
        }
        if (at_ == start) return Fail("a repetition {n,m} without its number");
        if (out > kMaxCount) return Fail("a repetition count above " + std::to_string(kMaxCount));
        return true;
    }

    // {2} gives min 2 and max 2, {2,} gives 2 and -1, {2,5} gives 2 and 5. {,5} is refused,
    // because Number wants a digit for n.
    NodePtr Repetitions(NodePtr atom) {
        bool repeated = false;
        while (More()) {
            char c = text_[at_];
            int min = 0, max = -1;
            if (c == '*') {
                ++at_;
            } else if (c == '+') {
                min = 1;
                ++at_;
            } else if (c == '?') {
                max = 1;
                ++at_;
            } else if (c == '{') {
                ++at_;
                if (!Number(min)) return nullptr;
                max = min;
                if (at_ < text_.size() && text_[at_] == ',') {
                    ++at_;
                    max = -1;
                    if (at_ < text_.size() && text_[at_] != '}' && !Number(max)) return nullptr;
                }
                if (at_ >= text_.size() || text_[at_] != '}') {
                    Fail("a repetition {n,m} not closed");
                    return nullptr;
                }
                ++at_;
                if (max >= 0 && max < min) {
                    Fail("a repetition {n,m} whose m is below its n");
                    return nullptr;
                }
            } else {
                break;
            }
            // "a**" is refused, but "(?:a*)*" passes, as the group arrives here as a Concat.
            if (repeated) {
                Fail("a repetition of a repetition");
                return nullptr;
            }
            if (atom->kind == Node::Begin || atom->kind == Node::End) {
                Fail("a repetition of ^ or $");
                return nullptr;
            }
            repeated = true;
            // A lazy repetition matches where a greedy one does.
            if (at_ < text_.size() && text_[at_] == '?') ++at_;
            NodePtr repeat = Make(Node::Repeat);
            repeat->min = min;
            repeat->max = max;
            repeat->children.push_back(std::move(atom));
            atom = std::move(repeat);
        }
        return atom;
    }

    // \d \s \w and their negations, or an escaped punctuation character.
    bool Escape(std::bitset<256>& set, bool inClass) {
        if (at_ >= text_.size()) return Fail("a pattern ending in a backslash");
        unsigned char c = static_cast<unsigned char>(text_[at_++]);
        std::bitset<256> named;
        bool isNamed = true;
        // The lower-case letter picks the set and an upper-case one inverts it: \D is each byte
        // but the digits. Only named is flipped, so bytes already in set stay.
        switch (std::tolower(c)) {
        case 'd':
            for (int b = '0'; b <= '9'; ++b) named.set(static_cast<std::size_t>(b));
            break;
        case 's':
            for (unsigned char b : {' ', '\t', '\n', '\r', '\f', '\v'}) named.set(b);
            break;
        case 'w':
            for (int b = 0; b < 128; ++b)
                if (std::isalnum(b) || b == '_') named.set(static_cast<std::size_t>(b));
            break;
        default: isNamed = false;
        }
        if (isNamed) {
            if (std::isupper(c)) named.flip();
            set |= named;
            return true;
        }
        if (c == 't' || c == 'n' || c == 'r') {
            set.set(c == 't' ? '\t' : c == 'n' ? '\n' : '\r');
            return true;
        }
        // A letter or digit without a meaning here is an error, not a literal, so \b is never read
        // as a plain b. Stepping back makes the message point at the letter.
        if (std::isalnum(c)) {
            --at_;
            return Fail(std::string("the escape \\") + static_cast<char>(c) + " is not supported" +
                        (std::isdigit(c) ? " (no back-references)" : "") + (inClass ? " in a class" : ""));
        }
        if (c >= 128) return Fail("an escaped non-ASCII byte");
        AddFolded(set, c);
        return true;
    }

    // at_ is past the '[' on entry and past the ']' on success. A ']' in first place, also after
    // '^', is a literal: "[]a]" takes ']' or 'a'.
    NodePtr Class() {
        NodePtr node = Make(Node::Bytes);
        bool negated = false;
        if (at_ < text_.size() && text_[at_] == '^') {
            negated = true;
            ++at_;
        }
        bool first = true;
        for (;;) {
            if (at_ >= text_.size()) {
                Fail("a class [...] not closed");
                return nullptr;
            }
            char c = text_[at_];
            if (c == ']' && !first) {
                ++at_;
                break;
            }
            first = false;
            if (c == '[' && at_ + 1 < text_.size() && (text_[at_ + 1] == ':' || text_[at_ + 1] == '=' || text_[at_ + 1] == '.')) {
                Fail("named classes [:...:] are not supported");
                return nullptr;
            }
            std::bitset<256> one;
            int low = -1;
            ++at_;
            if (c == '\\') {
                if (!Escape(one, true)) return nullptr;
                // low stays -1 for a set such as \d, which cannot start a range: in "[\d-x]" the
                // '-' is a literal.
                if (one.count() == 1)
                    for (int b = 0; b < 256; ++b)
                        if (one.test(static_cast<std::size_t>(b))) low = b;
            } else {
                low = static_cast<unsigned char>(c);
                one.set(static_cast<unsigned char>(c));
            }
            if (low >= 0 && at_ + 1 < text_.size() && text_[at_] == '-' && text_[at_ + 1] != ']') {
                ++at_;
                int high = static_cast<unsigned char>(text_[at_++]);
                if (high == '\\') {
                    std::bitset<256> end;
                    if (!Escape(end, true)) return nullptr;
                    if (end.count() != 1) {
                        Fail("a range that ends in a class");
                        return nullptr;
                    }
                    for (int b = 0; b < 256; ++b)
                        if (end.test(static_cast<std::size_t>(b))) high = b;
                }
                // The ends are compared as written, before folding: "[a-Z]" is refused, since 'a'
                // is 97 and 'Z' is 90.
                if (high < low) {
                    Fail("a range whose end is below its start");
                    return nullptr;
                }
                for (int b = low; b <= high; ++b) AddFolded(node->bytes, static_cast<unsigned char>(b));
                continue;
            }
            for (int b = 0; b < 256; ++b)
                if (one.test(static_cast<std::size_t>(b))) AddFolded(node->bytes, static_cast<unsigned char>(b));
        }
        // Inverted after folding, so "[^a]" leaves out both a and A. Unlike '.', it takes a line
        // feed.
        if (negated) node->bytes.flip();
        return node;
    }

    NodePtr Atom() {
        char c = text_[at_];
        switch (c) {
        case '(': {
            ++at_;
            if (at_ < text_.size() && text_[at_] == '?') {
                if (at_ + 1 < text_.size() && text_[at_ + 1] == ':') {
                    at_ += 2;
                } else {
                    Fail("(? groups other than (?:...) are not supported");
                    return nullptr;
                }
            }
            // Both kinds of group are treated alike: nothing is captured, as only whether the
            // pattern matches is asked.
            NodePtr inner = Alternation();
            if (!error_.empty()) return nullptr;
            if (at_ >= text_.size() || text_[at_] != ')') {
                Fail("unbalanced parenthesis");
                return nullptr;
            }
            ++at_;
            return inner;
        }
        case '[': ++at_; return Class();
        case '.': {
            ++at_;
            // One byte, not one character: a two-byte UTF-8 letter takes two dots.
            NodePtr any = Make(Node::Bytes);
            any->bytes.set();
            any->bytes.reset('\n');
            return any;
        }
        case '^': ++at_; return Make(Node::Begin);
        case '$': ++at_; return Make(Node::End);
        case '*':
        case '+':
        case '?':
        case '{': Fail("a repetition with nothing to repeat"); return nullptr;
        case '\\': {
            ++at_;
            NodePtr node = Make(Node::Bytes);
            if (!Escape(node->bytes, false)) return nullptr;
            return node;
        }
        default: {
            ++at_;
            NodePtr node = Make(Node::Bytes);
            AddFolded(node->bytes, static_cast<unsigned char>(c));
            return node;
        }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string error_;
};

using Instruction = LinearPattern::Instruction;

// Byte, Begin and End go on to the instruction after them, Split to both x and y, Jump to x.
// Targets are indexes, not pointers, because push_back may move the vector.
class Emitter {
public:
    explicit Emitter(std::vector<Instruction>& program) : program_(program) {}

    bool Emit(const Node& node) {
        if (program_.size() > kMaxInstructions) return false;
        switch (node.kind) {
        case Node::Empty: return true;
        case Node::Bytes: {
            Instruction i;
            i.op = Instruction::Byte;
            i.bytes = node.bytes;
            program_.push_back(i);
            return true;
        }
        case Node::Begin: Add(Instruction::Begin); return true;
        case Node::End: Add(Instruction::End); return true;
        case Node::Concat:
            for (const auto& child : node.children)
                if (!Emit(*child)) return false;
            return true;
        case Node::Alternate: {
            // split L1, next; L1: a; jump end; next: split L2, ... ; last
            std::vector<std::size_t> jumps;
            // "a|b" gives 0: Split 1, 3; 1: a; 2: Jump 4; 3: b. The jumps are filled in last, as
            // their target is known only after the final branch.
            for (std::size_t k = 0; k + 1 < node.children.size(); ++k) {
                std::size_t split = Add(Instruction::Split);
                program_[split].x = Here();
                if (!Emit(*node.children[k])) return false;
                jumps.push_back(Add(Instruction::Jump));
                program_[split].y = Here();
            }
            if (!Emit(*node.children.back())) return false;
            for (std::size_t j : jumps) program_[j].x = Here();
            return true;
        }
        case Node::Repeat: {
            const Node& body = *node.children.front();
            // The required copies come first: "a+" is one a, then the loop below. {0} writes
            // nothing at all.
            for (int k = 0; k < node.min; ++k)
                if (!Emit(body)) return false;
            if (node.max < 0) {
                // loop: split body, out; body; jump loop
                std::size_t loop = Add(Instruction::Split);
                program_[loop].x = Here();
                if (!Emit(body)) return false;
                std::size_t back = Add(Instruction::Jump);
                program_[back].x = static_cast<int>(loop);
                program_[loop].y = Here();
                return true;
            }
            // Each optional copy can leave for the end: "a{2,4}" is a, a, Split 3, 6, a, Split 5,
            // 6, a.
            std::vector<std::size_t> splits;
            for (int k = node.min; k < node.max; ++k) {
                std::size_t split = Add(Instruction::Split);
                program_[split].x = Here();
                splits.push_back(split);
                if (!Emit(body)) return false;
            }
            for (std::size_t s : splits) program_[s].y = Here();
            return true;
        }
        }
        return true;
    }

    std::size_t Add(Instruction::Op op) {
        Instruction i;
        i.op = op;
        program_.push_back(i);
        return program_.size() - 1;
    }
    int Here() const { return static_cast<int>(program_.size()); }

private:
    std::vector<Instruction>& program_;
};

// The states of one step, each at most once, in the order added.
struct StateSet {
    // dense lists the states, and sparse gives each state's place in dense. Clear empties only
    // dense, so a leftover entry in sparse counts only if dense holds that state at that place.
    // Clearing thus never has to walk the whole program.
    std::vector<int> dense;
    std::vector<int> sparse;
    explicit StateSet(std::size_t size) : sparse(size, -1) { dense.reserve(size); }
    bool Has(int pc) const {
        int at = sparse[static_cast<std::size_t>(pc)];
        return at >= 0 && static_cast<std::size_t>(at) < dense.size() && dense[static_cast<std::size_t>(at)] == pc;
    }
    void Add(int pc) {
        sparse[static_cast<std::size_t>(pc)] = static_cast<int>(dense.size());
        dense.push_back(pc);
    }
    void Clear() { dense.clear(); }
};

}  // namespace

std::optional<LinearPattern> LinearPattern::Compile(std::string_view pattern, std::string& error) {
    Parser parser(pattern);
    NodePtr root = parser.Parse(error);
    if (!root) return std::nullopt;
    LinearPattern compiled;
    Emitter emitter(compiled.program_);
    // Emit looks at the size before each node, not after the last, so the total is tested again
    // here.
    if (!emitter.Emit(*root) || compiled.program_.size() > kMaxInstructions) {
        error = "too large once its repetitions are counted out";
        return std::nullopt;
    }
    // Match is the last instruction, so pc + 1 exists after each Byte, Begin and End in Search.
    emitter.Add(Instruction::Match);
    return compiled;
}

bool LinearPattern::Search(std::string_view text) const {
    const std::size_t size = program_.size();
    // current holds the states before the byte at position, next those after it. Neither outgrows
    // the program, however long the text.
    StateSet current(size), next(size);
    std::vector<int> stack;
    // Follows the jumps, splits and assertions from `pc` at `position`,
    // adding the states that take a byte (and Match) to `set`.
    auto follow = [&](StateSet& set, int start, std::size_t position) -> bool {
        stack.push_back(start);
        while (!stack.empty()) {
            int pc = stack.back();
            stack.pop_back();
            // Ends loops that take no byte, as in "(?:a*)*", and keeps each instruction to one
            // visit per position.
            if (set.Has(pc)) continue;
            set.Add(pc);
            const Instruction& i = program_[static_cast<std::size_t>(pc)];
            switch (i.op) {
            case Instruction::Match: stack.clear(); return true;
            case Instruction::Jump: stack.push_back(i.x); break;
            case Instruction::Split:
                stack.push_back(i.y);
                stack.push_back(i.x);
                break;
            case Instruction::Begin:
                if (position == 0) stack.push_back(pc + 1);
                break;
            case Instruction::End:
                // '$' holds at the very end only, not before a final line feed.
                if (position == text.size()) stack.push_back(pc + 1);
                break;
            case Instruction::Byte: break;
            }
        }
        return false;
    };
    for (std::size_t position = 0;; ++position) {
        // Unanchored: a match may start at every position.
        if (follow(current, 0, position)) return true;
        // Tested after follow, so that "^$" still matches an empty text.
        if (position == text.size()) return false;
        const auto byte = static_cast<unsigned char>(text[position]);
        next.Clear();
        for (int pc : current.dense) {
            const Instruction& i = program_[static_cast<std::size_t>(pc)];
            // The state after a byte belongs to the next position: for "b$" in "ab", the b at 1
            // leads to '$' at 2, which is the size, and on to Match.
            if (i.op == Instruction::Byte && i.bytes.test(byte) && follow(next, pc + 1, position + 1)) return true;
        }
        std::swap(current, next);
    }
}

}  // namespace trelvik::instruments
