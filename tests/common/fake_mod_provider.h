// A mod provider for the launcher's tests: packages, versions, features, options, choices, resources and
// diagnostics held in memory and described through the launcher's provider table as the mod system does
// (packages by id, versions by byte order, features by package then declaration). It counts every call
// of every entry, records every change asked of it, and can be told to refuse calls with a message.
// The table is public: a test nulls entries to play a smaller provider.
#pragma once

#include "launcher/riraza_launcher.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tessaly_test {

struct FakeModOption {
    std::string id, label, description, group;
    std::string value;          // "" reads as default_value
    std::string default_value;
    int type = RIRAZA_MOD_OPTION_BOOLEAN;
    int64_t min = 0, max = 0, step = 1;
    std::vector<std::pair<std::string, std::string>> choices;  // value, label
    bool disabled = false;
};

struct FakeModResource {
    std::string id, label, description, path, file_patterns, file_description;
    std::string format = "file";
    bool required = true;
};

struct FakeModDiagnostic {
    int severity = RIRAZA_MOD_SEVERITY_WARNING;
    std::string resource, message, other_package, other_feature;
};

struct FakeModFeature {
    std::string id, name, author, description, group;
    bool enabled = false;
    bool camera_controls = false;
    bool list_only_when_enabled = false;
    std::vector<FakeModOption> options;
    std::vector<FakeModResource> resources;
    std::vector<FakeModDiagnostic> diagnostics;  // the first is the feature's own diagnostic line
};

struct FakeModVersion {
    std::string version, name, author, description, license, source_name, source_url, warning;
    std::vector<std::pair<std::string, std::string>> author_links;  // name, url
    std::vector<FakeModOption> options;  // package options; the features' options follow them
    std::vector<FakeModFeature> features;
    bool enabled = false;  // the package switch of a version without features
};

struct FakeModPackage {
    std::string id;
    std::string selected;  // "" = no selected version
    std::vector<FakeModVersion> versions;
};

// Short makers for the test data.
FakeModOption fake_option(const std::string& id, const std::string& label, int type, const std::string& default_value);
FakeModOption fake_choice_option(const std::string& id, const std::string& label, const std::string& default_value,
                                 std::vector<std::pair<std::string, std::string>> choices);
FakeModOption fake_integer_option(const std::string& id, const std::string& label, const std::string& default_value,
                                  int64_t min, int64_t max, int64_t step);
FakeModFeature fake_feature(const std::string& id, const std::string& name, const std::string& group = "",
                            bool enabled = false);
FakeModVersion fake_version(const std::string& version, const std::string& name);

struct FakeModProvider {
    FakeModProvider();
    FakeModProvider(const FakeModProvider&) = delete;
    FakeModProvider& operator=(const FakeModProvider&) = delete;

    RirazaLauncherCModProvider table{};
    std::vector<FakeModPackage> packages;                 // any order; listed by id
    std::map<std::string, FakeModPackage> installable;    // archive path -> what installing it adds
    std::map<std::string, int> counts;                    // calls per entry name
    std::vector<std::string> changes;                     // every mutator call: "entry(arg,arg,...)"
    std::string error_text;

    // The next calls of the entry fail with the message: after `skip` calls that go through, `times`
    // calls fail (a negative count: every call from then on).
    void fail(const std::string& entry, const std::string& message, int skip = 0, int times = 1);
    // The feature entries (14 to 19) removed: a provider of whole packages.
    void make_package_only();

    int calls(const std::string& entry) const;
    FakeModPackage* package(const std::string& id);
    FakeModVersion* selected_version(const std::string& package_id);
    FakeModFeature* feature(const std::string& package_id, const std::string& feature_id);

    // Used by the table's functions.
    struct Rule {
        std::string entry, message;
        int skip, times;
    };
    std::vector<Rule> rules;
    bool refused(const std::string& entry);
    int succeed();
    int refuse(const std::string& message);
    std::vector<FakeModPackage*> by_id();
    std::vector<std::pair<FakeModPackage*, FakeModFeature*>> all_features();
};

}  // namespace tessaly_test
