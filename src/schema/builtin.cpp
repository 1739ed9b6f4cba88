#include "schema/builtin.hpp"

#include <array>

namespace vantorel::schema {

namespace {

// An evidence-run record under "evidence/runs": what was run for a work item,
// when, with which outcome and artifacts. Other members (timestamp_basis) are
// allowed.
constexpr std::string_view kEvidenceRunSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "evidence-run.schema.json",
  "type": "object",
  "required": ["id", "timestamp", "work_item", "result", "commands", "artifacts", "environment"],
  "properties": {
    "id": {"type": "string", "minLength": 1},
    "timestamp": {"type": "string", "format": "date-time"},
    "work_item": {"type": "string", "pattern": "^[0-9]{3,}$"},
    "result": {"enum": ["passed", "failed", "partial", "blocked"]},
    "provenance": {"enum": ["concrete", "provisional", "inferred"]},
    "commands": {
      "type": "array",
      "items": {
        "type": "object",
        "required": ["command", "exit_code"],
        "properties": {
          "command": {"type": "string"},
          "exit_code": {"type": "integer"},
          "summary": {"type": "string"}
        }
      }
    },
    "artifacts": {"type": "array", "items": {"type": "string"}},
    "environment": {"type": "object"}
  }
}
)json";

// "governance/frozen-surface.json": globs of protected paths, each with a reason.
constexpr std::string_view kFrozenSurfaceSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "frozen-surface.schema.json",
  "type": "object",
  "required": ["version", "protected"],
  "properties": {
    "version": {"type": "integer", "minimum": 1},
    "protected": {
      "type": "array",
      "items": {
        "type": "object",
        "required": ["glob", "reason"],
        "properties": {
          "glob": {"type": "string", "minLength": 1},
          "reason": {"type": "string", "minLength": 1},
          "symbols": {"type": "array", "items": {"type": "string"}}
        }
      }
    }
  }
}
)json";

// "governance/invariants.json": the repository's invariants.
constexpr std::string_view kInvariantsSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "invariants.schema.json",
  "type": "object",
  "required": ["version", "invariants"],
  "properties": {
    "version": {"type": "integer", "minimum": 1},
    "invariants": {
      "type": "array",
      "minItems": 1,
      "items": {
        "type": "object",
        "required": ["id", "statement", "rationale", "escalation", "enforced_by"],
        "properties": {
          "id": {"type": "string", "pattern": "^INV-[0-9]+$"},
          "statement": {"type": "string", "minLength": 1},
          "rationale": {"type": "string", "minLength": 1},
          "escalation": {"type": "string", "minLength": 1},
          "enforced_by": {
            "type": ["string", "null"],
            "description": "Machine rule that enforces this invariant, or null when only human review can."
          }
        }
      }
    }
  }
}
)json";

// A work item's "work-item.json". No member is forbidden: planning tools may
// add their own.
constexpr std::string_view kWorkItemSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "work-item.schema.json",
  "type": "object",
  "required": ["id", "title", "status", "owner_scope", "affected_scopes", "depends_on", "acceptance_criteria",
               "created", "updated"],
  "properties": {
    "id": {"type": "string", "pattern": "^[0-9]{3,}$"},
    "title": {"type": "string", "minLength": 1},
    "status": {"enum": ["proposed", "active", "blocked", "deferred", "completed"]},
    "owner_scope": {"type": "string", "minLength": 1},
    "affected_scopes": {"type": "array", "items": {"type": "string"}, "uniqueItems": true},
    "depends_on": {"type": "array", "items": {"type": "string", "pattern": "^[0-9]{3,}$"}, "uniqueItems": true},
    "provenance": {
      "enum": ["concrete", "provisional", "inferred"],
      "description": "Record provenance (decision 0021). Absent = concrete. provisional/inferred records are reconstructed (e.g. by adopt) and not yet proven; they may not be 'completed' until ratcheted to concrete."
    },
    "preflight": {
      "type": "object",
      "required": ["created_before_work_started", "created_at", "note"],
      "properties": {
        "created_before_work_started": {"const": true},
        "created_at": {"type": "string", "format": "date-time"},
        "note": {"type": "string", "minLength": 1}
      }
    },
    "acceptance_criteria": {
      "type": "array",
      "minItems": 1,
      "items": {
        "type": "object",
        "required": ["id", "text", "state", "evidence"],
        "properties": {
          "id": {"type": "string"},
          "text": {"type": "string"},
          "state": {"enum": ["pending", "satisfied", "waived"]},
          "evidence": {"type": "array", "items": {"type": "string"}},
          "provenance": {"enum": ["concrete", "provisional", "inferred"]}
        }
      }
    },
    "created": {"type": "string", "format": "date"},
    "updated": {"type": "string", "format": "date"}
  }
}
)json";

// "governance/adopters.json": the repositories that adopt the tooling, as a
// published package or as vendored files, an overlay file pinned by digest.
constexpr std::string_view kAdopterFleetSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "adopter-fleet.schema.json",
  "type": "object",
  "additionalProperties": false,
  "required": ["version", "upstream", "adopters"],
  "properties": {
    "$schema": {"type": "string"},
    "version": {"const": 1},
    "upstream": {
      "type": "object",
      "additionalProperties": false,
      "required": ["repository", "version_file"],
      "properties": {
        "repository": {"type": "string", "pattern": "^[^/]+/[^/]+$"},
        "version_file": {"type": "string", "minLength": 1}
      }
    },
    "adopters": {"type": "array", "minItems": 1, "items": {"$ref": "#/$defs/adopter"}}
  },
  "$defs": {
    "sha256": {"type": "string", "pattern": "^[0-9a-f]{64}$"},
    "adopter": {
      "type": "object",
      "additionalProperties": false,
      "required": ["id", "repository", "default_branch", "consumption", "validation_commands"],
      "properties": {
        "id": {"type": "string", "pattern": "^[a-z0-9][a-z0-9-]*$"},
        "repository": {"type": "string", "pattern": "^[^/]+/[^/]+$"},
        "default_branch": {"type": "string", "minLength": 1},
        "consumption": {"oneOf": [{"$ref": "#/$defs/pypiConsumption"}, {"$ref": "#/$defs/vendoredConsumption"}]},
        "validation_commands": {"type": "array", "minItems": 1, "items": {"type": "string", "minLength": 1}}
      }
    },
    "pypiConsumption": {
      "type": "object",
      "additionalProperties": false,
      "required": ["type", "package", "version_file"],
      "properties": {
        "type": {"const": "pypi"},
        "package": {"const": "vantorel"},
        "version_file": {"type": "string", "minLength": 1},
        "local_extension": {"$ref": "#/$defs/localExtension"}
      }
    },
    "localExtension": {
      "type": "object",
      "additionalProperties": false,
      "required": ["path", "validation_command", "canonical_command", "composition"],
      "properties": {
        "path": {"type": "string", "minLength": 1},
        "validation_command": {"type": "string", "minLength": 1},
        "canonical_command": {"type": "string", "minLength": 1},
        "composition": {"const": "canonical-first"}
      }
    },
    "vendoredConsumption": {
      "type": "object",
      "additionalProperties": false,
      "required": ["type", "version_file", "upstream_version", "upstream_revision", "files"],
      "properties": {
        "type": {"const": "vendored"},
        "version_file": {"type": "string", "minLength": 1},
        "upstream_version": {"type": "string", "pattern": "^[0-9]+\\.[0-9]+\\.[0-9]+$"},
        "upstream_revision": {"type": "string", "pattern": "^[0-9a-f]{40}$"},
        "files": {"type": "array", "minItems": 1, "items": {"$ref": "#/$defs/vendoredFile"}}
      }
    },
    "vendoredFile": {
      "type": "object",
      "additionalProperties": false,
      "required": ["upstream_path", "adopter_path", "mode", "upstream_sha256", "adopter_sha256"],
      "properties": {
        "upstream_path": {"type": "string", "minLength": 1},
        "adopter_path": {"type": "string", "minLength": 1},
        "mode": {"enum": ["exact", "overlay"]},
        "upstream_sha256": {"$ref": "#/$defs/sha256"},
        "adopter_sha256": {"$ref": "#/$defs/sha256"},
        "overlay_path": {"type": "string", "minLength": 1},
        "overlay_sha256": {"$ref": "#/$defs/sha256"}
      },
      "allOf": [
        {
          "if": {"properties": {"mode": {"const": "overlay"}}},
          "then": {"required": ["overlay_path", "overlay_sha256"]},
          "else": {"not": {"anyOf": [{"required": ["overlay_path"]}, {"required": ["overlay_sha256"]}]}}
        }
      ]
    }
  }
}
)json";

// "governance/verification.json": verification profiles of steps that run a
// command or a built-in step, under a local-first execution policy.
constexpr std::string_view kVerificationProfileSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "verification-profile.schema.json",
  "type": "object",
  "additionalProperties": false,
  "required": ["$schema", "version", "execution_policy", "profiles"],
  "properties": {
    "$schema": {"type": "string", "minLength": 1},
    "version": {"const": 1},
    "default_profile": {"type": "string", "minLength": 1},
    "execution_policy": {
      "type": "object",
      "additionalProperties": false,
      "required": ["local_primary", "hosted_ci_default", "hosted_cd_default"],
      "properties": {
        "local_primary": {"const": true},
        "hosted_ci_default": {"const": false},
        "hosted_cd_default": {"const": false}
      }
    },
    "profiles": {
      "type": "object",
      "minProperties": 1,
      "propertyNames": {"pattern": "^[a-z0-9][a-z0-9._-]*$"},
      "additionalProperties": {"$ref": "#/$defs/profile"}
    }
  },
  "$defs": {
    "profile": {
      "type": "object",
      "additionalProperties": false,
      "required": ["description", "steps"],
      "properties": {
        "description": {"type": "string", "minLength": 1},
        "coverage": {"enum": ["host", "complete"]},
        "required_platforms": {
          "type": "array",
          "minItems": 1,
          "uniqueItems": true,
          "items": {"enum": ["windows", "linux", "macos", "android", "ios"]}
        },
        "steps": {"type": "array", "minItems": 1, "items": {"$ref": "#/$defs/step"}}
      }
    },
    "step": {
      "type": "object",
      "additionalProperties": false,
      "required": ["id"],
      "oneOf": [
        {"required": ["argv"], "not": {"required": ["builtin"]}},
        {"required": ["builtin"], "not": {"required": ["argv"]}}
      ],
      "properties": {
        "id": {"type": "string", "pattern": "^[a-z0-9][a-z0-9._-]*$"},
        "argv": {"type": "array", "minItems": 1, "items": {"type": "string", "minLength": 1}},
        "builtin": {"enum": ["spec_freshness"]},
        "cwd": {"type": "string", "minLength": 1},
        "required": {"type": "boolean"},
        "platforms": {"type": "array", "minItems": 1, "uniqueItems": true,
                      "items": {"enum": ["windows", "linux", "macos", "android", "ios"]}},
        "timeout_seconds": {"type": "integer", "minimum": 1, "maximum": 86400},
        "capability": {"type": "string", "minLength": 1}
      }
    }
  }
}
)json";

// The table of built-in schemas; each entry names one record kind's schema.
// The order is fixed: evidence run, frozen surface, invariants, work item,
// adopter fleet, verification profile, assurance mapping (missing kinds are
// added in their place as their checks arrive).
constexpr std::array<BuiltinSchema, 6> kBuiltinSchemas{{
    {"evidence-run.schema.json", kEvidenceRunSchema},
    {"frozen-surface.schema.json", kFrozenSurfaceSchema},
    {"invariants.schema.json", kInvariantsSchema},
    {"work-item.schema.json", kWorkItemSchema},
    {"adopter-fleet.schema.json", kAdopterFleetSchema},
    {"verification-profile.schema.json", kVerificationProfileSchema},
}};

}  // namespace

std::span<const BuiltinSchema> builtin_schemas() { return kBuiltinSchemas; }

std::optional<std::string_view> builtin_schema_text(std::string_view name) {
  for (const BuiltinSchema& s : builtin_schemas())
    if (s.name == name) return s.text;
  return std::nullopt;
}

}  // namespace vantorel::schema
