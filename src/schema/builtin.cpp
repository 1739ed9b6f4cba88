/*
 * Holds the JSON Schema texts built into the program and finds one by name. Nothing is parsed
 * here: a mistake in a text compiles as C++ and shows up only when a validator is built from it.
 * The texts are raw string literals, so backslashes reach the JSON parser as written, and a
 * doubled one in a pattern becomes a single one for the regular expression. Each table name equals
 * the "$id" inside its text, and each "$ref" points into the "$defs" of the same text, so a schema
 * can be resolved without loading another.
 */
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

// An assurance mapping under "assurance/mappings": one control of the
// repository mapped to one requirement of an outside framework. Evidence is
// only ever referenced (hash, artifact path, run id, external pointer), and
// every object is closed so that no member can smuggle in a raw payload.
constexpr std::string_view kAssuranceMappingSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "assurance-mapping.schema.json",
  "title": "Vantorel assurance/control mapping record",
  "description": "Maps one control implemented in the repository to one requirement of an external assurance or regulatory framework. Records presence only; draws no conclusion about compliance, certification or audit.",
  "type": "object",
  "additionalProperties": false,
  "required": ["$schema", "version", "id", "framework", "requirement", "applicability", "created", "updated"],
  "properties": {
    "$schema": {"type": "string", "minLength": 1, "description": "The schema the record claims."},
    "version": {"const": 1, "description": "Record schema version."},
    "id": {"type": "string", "minLength": 1, "pattern": "^[a-z0-9]([a-z0-9-]*[a-z0-9])?$",
           "description": "Adopter-chosen slug; equals the file name without its extension."},
    "framework": {
      "type": "object",
      "additionalProperties": false,
      "required": ["id", "source_authority"],
      "properties": {
        "id": {"type": "string", "minLength": 1, "description": "Adopter-owned open identifier of the framework or source."},
        "version": {"type": "string", "minLength": 1, "description": "Version or edition, when the framework is versioned."},
        "source_authority": {"type": "string", "minLength": 1, "description": "Where the requirement definition came from, in the adopter's words."},
        "source_ref": {"type": "string", "minLength": 1, "description": "Pointer to the framework's source text; never fetched."}
      }
    },
    "requirement": {
      "type": "object",
      "additionalProperties": false,
      "required": ["id"],
      "properties": {
        "id": {"type": "string", "minLength": 1, "description": "Requirement or control identifier within the framework."},
        "title": {"type": "string", "minLength": 1}
      }
    },
    "applicability": {
      "type": "object",
      "additionalProperties": false,
      "required": ["status"],
      "properties": {
        "status": {"enum": ["unassessed", "applicable", "not_applicable", "conditional", "partial"],
                   "description": "The adopter's conclusion; every status but unassessed is an assertion of the adopter."},
        "rationale": {"type": "string", "minLength": 1},
        "determined_by": {"type": "string", "minLength": 1, "description": "Reviewer or owner reference."},
        "determined_at": {"type": "string", "format": "date-time"}
      }
    },
    "control_refs": {"type": "array", "items": {"$ref": "#/$defs/canonical_ref"},
                     "description": "The adopter's own governance records that constitute the control."},
    "implementation_refs": {"type": "array", "items": {"$ref": "#/$defs/implementation_ref"},
                            "description": "Where the control is realised."},
    "evidence_refs": {"type": "array", "items": {"$ref": "#/$defs/evidence_ref"}},
    "responsibility": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["role"],
        "properties": {
          "role": {"enum": ["adopter_owned", "shared", "third_party_dependent"]},
          "description": {"type": "string", "minLength": 1},
          "owner_ref": {"type": "string", "minLength": 1, "description": "Optionally an owner or role scope."}
        }
      }
    },
    "third_party_dependencies": {
      "type": "array",
      "description": "Outside services the control depends on; naming one never implies that it is compliant.",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["name"],
        "properties": {
          "name": {"type": "string", "minLength": 1},
          "description": {"type": "string", "minLength": 1},
          "evidence_refs": {"type": "array", "items": {"$ref": "#/$defs/evidence_ref"}}
        }
      }
    },
    "gaps": {
      "type": "array",
      "description": "Open gaps and exceptions, kept apart from passing evidence; an open gap leaves the record valid.",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["kind", "description"],
        "properties": {
          "kind": {"enum": ["known_gap", "accepted_exception", "planned_remediation", "not_yet_evidenced", "external_dependency"]},
          "description": {"type": "string", "minLength": 1},
          "owner_ref": {"type": "string", "minLength": 1},
          "opened_at": {"type": "string", "format": "date"},
          "target_resolution_at": {"type": "string", "format": "date"}
        }
      }
    },
    "review": {
      "type": "object",
      "additionalProperties": false,
      "description": "Freshness and drift metadata; staleness and drift are reported by validation, never by this schema.",
      "properties": {
        "reviewed_at": {"type": "string", "format": "date-time"},
        "reviewed_by": {"type": "string", "minLength": 1},
        "review_due_at": {"type": "string", "format": "date-time"},
        "review_interval_days": {"type": "integer", "minimum": 1, "description": "Review cadence in days, counted from reviewed_at."},
        "framework_version_reviewed": {"type": "string", "minLength": 1},
        "snapshot": {
          "type": "object",
          "additionalProperties": false,
          "description": "The review snapshot taken at review time; computed, never written by hand.",
          "required": ["mapping_digest", "references"],
          "properties": {
            "mapping_digest": {"type": "string", "pattern": "^[a-f0-9]{64}$"},
            "references": {
              "type": "array",
              "items": {
                "type": "object",
                "additionalProperties": false,
                "required": ["category", "kind", "ref", "digest"],
                "properties": {
                  "category": {"enum": ["control", "implementation", "evidence", "documentation"]},
                  "kind": {"type": "string", "minLength": 1},
                  "ref": {"type": "string", "minLength": 1},
                  "digest": {"type": "string", "pattern": "^([a-f0-9]{64}|absent|unresolvable)$"}
                }
              }
            }
          }
        }
      }
    },
    "attestation": {
      "type": "object",
      "additionalProperties": false,
      "description": "A reference to an independent assessment or certification, recorded but never verified.",
      "properties": {
        "issuer": {"type": "string", "minLength": 1},
        "type": {"type": "string", "minLength": 1},
        "reference": {"type": "string", "minLength": 1},
        "date": {"type": "string", "format": "date"}
      }
    },
    "documentation_refs": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["path", "claim_basis"],
        "properties": {
          "path": {"type": "string", "minLength": 1},
          "claim_basis": {"enum": ["mapping", "control_reference", "implementation_reference", "evidence_reference", "external_attestation_reference"],
                          "description": "The strongest factual support the documentation may claim."},
          "description": {"type": "string", "minLength": 1}
        }
      }
    },
    "notes": {"type": "string"},
    "created": {"type": "string", "format": "date"},
    "updated": {"type": "string", "format": "date"}
  },
  "$defs": {
    "canonical_ref": {
      "type": "object",
      "additionalProperties": false,
      "required": ["kind", "ref"],
      "properties": {
        "kind": {"enum": ["policy", "invariant", "contract", "decision", "work_item", "role"]},
        "ref": {"type": "string", "minLength": 1},
        "description": {"type": "string", "minLength": 1}
      }
    },
    "implementation_ref": {
      "type": "object",
      "additionalProperties": false,
      "required": ["kind", "ref"],
      "properties": {
        "kind": {"enum": ["source", "configuration", "workflow", "test", "runtime_surface", "decision", "work_item"]},
        "ref": {"type": "string", "minLength": 1, "description": "A repository-relative path for the path kinds, never absolute; else a record id."},
        "description": {"type": "string", "minLength": 1}
      }
    },
    "evidence_ref": {
      "type": "object",
      "additionalProperties": false,
      "required": ["kind", "sensitivity"],
      "properties": {
        "kind": {"enum": ["evidence_run", "hash", "repository_artifact", "external_reference"]},
        "sensitivity": {"enum": ["ordinary", "sensitive", "restricted"],
                        "description": "Declared by the adopter; content is never classified."},
        "description": {"type": "string", "minLength": 1},
        "evidence_run_id": {"type": "string", "minLength": 1},
        "hash": {
          "type": "object",
          "additionalProperties": false,
          "required": ["algorithm", "digest"],
          "properties": {
            "algorithm": {"enum": ["sha256", "sha512"]},
            "digest": {"type": "string", "pattern": "^[a-f0-9]+$"},
            "size_bytes": {"type": "integer", "minimum": 0},
            "count": {"type": "integer", "minimum": 0},
            "content_descriptor": {"type": "string", "minLength": 1}
          }
        },
        "path": {"type": "string", "minLength": 1,
                 "description": "Repository-relative path of a bounded, redacted or synthetic report; never absolute."},
        "external": {
          "type": "object",
          "additionalProperties": false,
          "required": ["system", "identifier"],
          "properties": {
            "system": {"type": "string", "minLength": 1},
            "identifier": {"type": "string", "minLength": 1},
            "reference": {"type": "string", "minLength": 1, "description": "URI or citation, never with credentials in it."},
            "digest": {"type": "string", "minLength": 1},
            "observed_at": {"type": "string", "format": "date"}
          }
        }
      },
      "allOf": [
        {"if": {"properties": {"kind": {"const": "evidence_run"}}}, "then": {"required": ["evidence_run_id"]}},
        {"if": {"properties": {"kind": {"const": "hash"}}}, "then": {"required": ["hash"]}},
        {"if": {"properties": {"kind": {"const": "repository_artifact"}}}, "then": {"required": ["path"]}},
        {"if": {"properties": {"kind": {"const": "external_reference"}}}, "then": {"required": ["external"]}}
      ]
    }
  }
}
)json";

// The table of built-in schemas; each entry names one record kind's schema.
// The order is fixed: evidence run, frozen surface, invariants, work item,
// adopter fleet, verification profile, assurance mapping (missing kinds are
// added in their place as their checks arrive).
constexpr std::array<BuiltinSchema, 7> kBuiltinSchemas{{
    {"evidence-run.schema.json", kEvidenceRunSchema},
    {"frozen-surface.schema.json", kFrozenSurfaceSchema},
    {"invariants.schema.json", kInvariantsSchema},
    {"work-item.schema.json", kWorkItemSchema},
    {"adopter-fleet.schema.json", kAdopterFleetSchema},
    {"verification-profile.schema.json", kVerificationProfileSchema},
    {"assurance-mapping.schema.json", kAssuranceMappingSchema},
}};

}  // namespace

// The span refers to a constant with static storage, so it and the views in it stay valid for the
// whole run, and callers see the rows in table order. A new schema needs its text, a row and a
// larger array size: an extra row without the larger size does not compile, while a size that is
// too large adds a row with no name or text. Strictness differs between texts: the adopter fleet,
// verification profile and assurance mapping schemas reject top-level members they do not list, so
// a new member must be added there before records may use it.
std::span<const BuiltinSchema> builtin_schemas() { return kBuiltinSchemas; }

// The name must match in full and in case, extension included: "work-item.schema.json" is found,
// "work-item" is not. locate_schema uses the same name for the override file under "schemas/", so
// renaming a row also changes which override file takes its place. The returned view points at a
// string literal and needs no owner; a caller copies it only when it wants a string of its own.
std::optional<std::string_view> builtin_schema_text(std::string_view name) {
  // A plain scan in table order is enough for seven rows. The names are all different, so at most
  // one row can match and the order does not affect the result; "work-item.schema.json" is
  // returned at the fourth row, after three comparisons that fail.
  for (const BuiltinSchema& s : builtin_schemas())
    if (s.name == name) return s.text;
  // An empty result keeps an unknown name apart from a schema that was found. locate_schema passes
  // it on, and schema_validate then reports "schema.authority.unavailable" without validating the
  // value.
  return std::nullopt;
}

}  // namespace vantorel::schema
