#pragma once
/// The settings form as the service describes it to the front end. The controls themselves sit
/// on the rows of the settings table (`SettingSpec::form`); this adds what belongs to the form
/// as a whole: its panels, the layouts that put several controls on one line, the bundles of
/// keys posted only when asked for, and the order of the keys in the posted record.
#include <string>
#include <vector>

#include "common/analysis_settings.hpp"
#include "common/json.hpp"

namespace tintora::service {

/// A collapsible panel of the form.
struct FormPanel {
    std::string id;  ///< what `FormField::panel` names
    std::string label_en, label_tr;
    bool open = false;  ///< unfolded when the page opens
};

/// Several controls shown together: "pair" two side by side, "quad" a row of small captioned
/// fields under one label, "grid" a table of rows (one per setting) by columns (one per part).
struct FormLayout {
    std::string id;
    std::string kind;
    std::string label_en, label_tr;  ///< label of a quad or grid ("" for a pair)
};

/// Keys posted together and only while asked for: while `when_field` holds `when_value`, while
/// the section `when_section` is on, or while any of its controls differs from its default. An
/// analysis that asks for none of it posts the record it always did.
struct FormBundle {
    std::string id;
    std::string when_field, when_value;
    std::string when_section;
};

const std::vector<FormPanel>& form_panels();
const std::vector<FormLayout>& form_layouts();
const std::vector<FormBundle>& form_bundles();

/// Order of the keys in the posted record: a posted key takes the place of the longest entry
/// that is the key itself or a record holding it; keys under one entry, and keys no entry
/// names (settings added later), follow in form order. Stored records and the thesis data
/// files keep the order they always had.
const std::vector<std::string>& form_post_order();

/// The controls of one table row as JSON (an empty list when it is not on the form).
Json form_fields_json(const SettingSpec& spec);

/// Panels, layouts, bundles and the posting order, for GET /api/settings/schema.
Json form_schema();

/// The settings table, its sections and the form as JSON for GET /api/settings/schema.
Json settings_schema();

}  // namespace tintora::service
