/*
 * Parses the joined DSNACL text into access rules and applies them to each client that asks for a
 * data source. A build empties the old rules, cuts the text into groups of three fields, and turns
 * each group into a rule that enters both a linked list and a hash table. The list owns the rules
 * and the table finds them by name, so both are always emptied together. At connect time a lookup
 * judges the address and the user, after which the request is either reported as refused or
 * counted in the statistics block.
 */
#include "access/dsn_acl.h"

#include "reports/audit.h"
#include "reports/events.h"
#include "settings/listener_settings.h"
#include "qm_hash.h"
#include "reports/server_stats.h"
#include "reports/startup_log.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

dsn_acl_entry *dsn_acl_ll = nullptr;
hash_table *dsn_acl_ht = nullptr;

namespace {

constexpr std::size_t stats_name_max = sizeof(stats_dsn_entry::name) - 1;  // 31

// The caller provides text.size() + 1 bytes, as nothing is bounded here. Both callers first
// compare the length with KIVS_DSN_ACL_NAME_MAX: 33 characters and the terminator take 34 bytes.
void lower_copy(char *out, std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    out[text.size()] = '\0';
}

void free_rule(dsn_acl_entry *rule)
{
    kivs_free_ip_acl(&rule->allow);
    kivs_free_ip_acl(&rule->deny);
    std::free(rule);
}

// One list part of a rule, built from its field (cut out as its own text).
bool build_part(std::string_view field, ip_acl_entry **list, const dsn_acl_entry &rule, ini_trace_fn trace)
{
    // The field is a view into the joined text with a comma or more text behind it, so the list
    // builder needs a terminated copy.
    char *text = static_cast<char *>(std::malloc(field.size() + 1));
    if (text == nullptr)
        return false;
    std::memcpy(text, field.data(), field.size());
    text[field.size()] = '\0';
    const char *message = nullptr;
    const int rc = kivs_create_ip_acl("|", text, list, &message);
    std::free(text);
    // Tested apart from rc, so a message is traced even when the list was built.
    if (message != nullptr && trace != nullptr)
        trace("DSNACL %s: %s\n", rule.dsn, message);
    return rc == 0;
}

// Makes the rule of three fields; null for a bad rule.
dsn_acl_entry *make_rule(std::string_view name, std::string_view allow, std::string_view deny, ini_trace_fn trace)
{
    if (name.size() > KIVS_DSN_ACL_NAME_MAX) {
        if (trace != nullptr)
            trace("DSNACL rule for \"%.*s\" dropped: name longer than %u characters\n",
                  static_cast<int>(name.size()), name.data(), static_cast<unsigned>(KIVS_DSN_ACL_NAME_MAX));
        return nullptr;
    }
    // Zeroed memory matters: if the allow part fails, free_rule meets a null deny list, and an
    // entered rule already ends the linked list with a null next.
    auto *rule = static_cast<dsn_acl_entry *>(std::calloc(1, sizeof(dsn_acl_entry)));
    if (rule == nullptr)
        return nullptr;
    lower_copy(rule->dsn, name);
    if (!build_part(allow, &rule->allow, *rule, trace) || !build_part(deny, &rule->deny, *rule, trace)) {
        if (trace != nullptr)
            trace("DSNACL rule for \"%s\" dropped: its lists cannot be built\n", rule->dsn);
        free_rule(rule);
        return nullptr;
    }
    return rule;
}

// Enters a good rule: new names go to the table and the list, a repeated
// name leaves the earlier rule in force.
void enter_rule(dsn_acl_entry *rule, dsn_acl_entry **&tail, ini_trace_fn trace)
{
    // The key is already lower-cased, so "Sales" and "SALES" collide here. A hit_count other than
    // 0 marks the repeated name.
    hash_item *item = add_hash_item(rule->dsn, dsn_acl_ht);
    if (item == nullptr || item->hit_count != 0) {
        if (trace != nullptr)
            trace("DSNACL rule for \"%s\" dropped: %s\n", rule->dsn,
                  item == nullptr ? "no memory" : "an earlier rule names the same data source");
        free_rule(rule);
        return;
    }
    item->data = rule;
    *tail = rule;
    // tail is a reference to the caller's pointer, so the next rule is appended behind this one
    // and text order is kept.
    tail = &rule->next;
}

// The next ","-separated field of text from *pos (empty fields kept); false
// after the last.
bool next_field(std::string_view text, std::size_t *pos, std::string_view *field)
{
    // A position equal to the size still gives one empty field: "a,b," yields "a", "b" and "",
    // then *pos is 5, past the size of 4, and the reading ends.
    if (*pos > text.size())
        return false;
    const std::size_t comma = text.find(',', *pos);
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    *field = text.substr(*pos, end - *pos);
    *pos = end + 1;
    return true;
}

void count_connection(server_stats *stats, const char *dsn)
{
    for (stats_dsn_entry &entry : stats->dsns) {
        // Entries fill from the front, so the first one without connections proves that the name
        // is not stored further on.
        if (entry.connections == 0) {
            std::snprintf(entry.name, sizeof entry.name, "%.*s", static_cast<int>(stats_name_max), dsn);
            entry.connections = 1;
            return;
        }
        // Stored names are cut to 31 characters, so only that many are compared; longer names that
        // agree in them share one entry.
        if (std::strncmp(entry.name, dsn, stats_name_max) == 0) {
            ++entry.connections;
            return;
        }
    }
}

}  // namespace

void kivs_free_dsn_acls()
{
    dsn_acl_entry *rule = dsn_acl_ll;
    while (rule != nullptr) {
        // Read before the rule is freed, since the link lies inside it.
        dsn_acl_entry *next = rule->next;
        free_rule(rule);
        rule = next;
    }
    dsn_acl_ll = nullptr;
    // The items still point at the freed rules until this runs.
    if (dsn_acl_ht != nullptr)
        initialize_hash_table(dsn_acl_ht);
}

int kivs_build_dsn_acls(const char *joined_text, ini_trace_fn trace)
{
    kivs_free_dsn_acls();
    // The table is made by the first build and reused by later ones.
    if (dsn_acl_ht == nullptr) {
        dsn_acl_ht = make_hash_table(KIVS_MAX_DSN_ACLS);
        if (dsn_acl_ht == nullptr) {
            if (trace != nullptr)
                trace("DSNACL rules cannot be kept: no memory for their table\n");
            return -1;
        }
    }
    const std::string_view text = joined_text != nullptr ? joined_text : "";
    if (text.empty())
        return 0;
    dsn_acl_entry **tail = &dsn_acl_ll;
    std::size_t pos = 0;
    std::string_view name, allow, deny;
    while (next_field(text, &pos, &name)) {
        // Rules entered before an incomplete group stay in force. A trailing comma also starts
        // such a group: "sales,,x," gives one rule and then an empty name without lists.
        if (!next_field(text, &pos, &allow) || !next_field(text, &pos, &deny)) {
            if (trace != nullptr)
                trace("DSNACL rule for \"%.*s\" dropped: fewer than three fields\n", static_cast<int>(name.size()),
                      name.data());
            break;
        }
        // A null rule is skipped and the loop goes on with the next three fields, so one bad rule
        // does not cost the others.
        if (dsn_acl_entry *rule = make_rule(name, allow, deny, trace))
            enter_rule(rule, tail, trace);
    }
    return 0;
}

void kivs_install_dsn_acl_builder()
{
    set_dsn_acl_builder(kivs_build_dsn_acls);
}

int check_dsn_access(server_stats *stats, const char *dsn, const char *user, const char *client_ip)
{
    if (dsn == nullptr || dsn[0] == '\0' || dsn_acl_ll == nullptr || dsn_acl_ht == nullptr)
        return 0;
    // Rules are keyed lower-cased; a name longer than any rule has none.
    const std::size_t n = std::strlen(dsn);
    // This also keeps lower_copy within key.
    if (n > KIVS_DSN_ACL_NAME_MAX)
        return 0;
    char key[KIVS_DSN_ACL_NAME_MAX + 1];
    lower_copy(key, std::string_view(dsn, n));
    const hash_item *item = find_hash_item(key, dsn_acl_ht);
    const auto *rule = item != nullptr ? static_cast<const dsn_acl_entry *>(item->data) : nullptr;
    if (rule == nullptr)
        return 0;
    const char *address = client_ip != nullptr ? client_ip : "";
    // A missing address is still judged, as an empty text, whereas a missing user passes.
    const int ip_ok = kivs_check_access_control(address, rule->allow, rule->deny, ACL_KIND_ADDRESS);
    const int user_ok =
        user != nullptr ? kivs_check_access_control(user, rule->allow, rule->deny, ACL_KIND_USER) : 1;
    mtlog("\tip_ok = %d\n", ip_ok);
    mtlog("\tuser_ok = %d\n", user_ok);
    if (ip_ok && user_ok)
        return 0;
    report_event(stats, nullptr, EV_SEVERITY_WARNING, EV_DSN_DENIED, ip_ok ? user : address, dsn);
    // The address takes precedence: when both are refused, the event carries the address and the
    // result is -1.
    return ip_ok ? -2 : -1;
}

void report_dsn_refusal(const char *dsn, int refused, const char *user, const char *client_ip, char *message,
                        std::size_t size)
{
    if (message != nullptr && size > 0)
        std::snprintf(message, size, "Client (%s,%s) denied access to DSN %s due to access control rule\n",
                      client_ip != nullptr ? client_ip : "", user != nullptr ? user : "unknown user", dsn);
    // Written even when the caller gives no message buffer.
    audit_event(AUDIT_REFUSED_BY_DSN_RULE, dsn, refused == -1 ? client_ip : user);
}

int register_dsn(server_stats *stats, const char *dsn, const char *user, const char *client_ip, char *message,
                 std::size_t size)
{
    const int rc = check_dsn_access(stats, dsn, user, client_ip);
    if (rc != 0) {
        report_dsn_refusal(dsn, rc, user, client_ip, message, size);
        return -1;
    }
    // Reached only after the check has passed, so refused requests are never counted.
    // kivs_check_connection_string may check several names of one string but calls this function
    // once, for the session's data source, so one string adds at most one connection.
    if (stats != nullptr && dsn != nullptr && dsn[0] != '\0')
        count_connection(stats, dsn);
    return 0;
}
