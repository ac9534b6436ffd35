#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

struct SigningInformation;

// The few forms of the platform's code requirement language that the system
// builds, joined by "and":
//   anchor apple                                  an operating-system program
//   anchor apple generic                          signed with a team identifier
//   identifier "NAME"                             the code identifier
//   certificate leaf[subject.OU] = "TEAM"         the team identifier
// Any other text does not compile.
class CodeRequirement {
public:
    static std::optional<CodeRequirement> parse(std::string_view text);

    bool isSatisfiedBy(const SigningInformation& signing) const;

private:
    struct Clause {
        enum class Kind { platform, anyTeam, identifier, team };
        Kind kind;
        std::string value;
    };

    std::vector<Clause> clauses_;
};

} // namespace quorvel::platform
