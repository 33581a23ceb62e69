#include "registry/Statements.h"

namespace nw::sql {

const char *SchemaText() {
    static constexpr const char *kSchema =
#include "schema.inc"
        ;
    return kSchema;
}

long CreateTables(CDbConnection &db) {
    return db.ExecuteScript(SchemaText());
}

} // namespace nw::sql
