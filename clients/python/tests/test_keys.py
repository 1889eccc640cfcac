"""Key names: the package's copy of the table is the project's, and codes
read as names and identifiers."""

from __future__ import annotations

import json
import os
import unittest
from importlib import resources

import support
from qavex_keys import KEY_CODES, key_id, key_name


class KeyNames(unittest.TestCase):
    def test_the_package_carries_the_projects_table(self) -> None:
        with open(os.path.join(support.REPOSITORY, "clients", "keycodes.json"), encoding="utf-8") as file:
            project = json.load(file)
        packaged = json.loads(resources.files("qavex_keys").joinpath("keycodes.json").read_text(encoding="utf-8"))
        self.assertEqual(packaged, project, "copy clients/keycodes.json to clients/python/qavex_keys/")
        self.assertEqual(dict(KEY_CODES), {entry["key"]: entry["code"] for entry in project["keys"]})
        for entry in project["keys"]:
            self.assertEqual((key_name(entry["code"]), key_id(entry["code"])), (entry["name"], entry["key"]))

    def test_codes_and_names(self) -> None:
        cases = [
            (0, "A", "A"), (18, "1", "Digit1"), (63, "Fn", "Function"), (179, "Globe", "Globe"),
            (54, "Right Command", "RightCommand"), (10, "§", "IsoSection"),
            (300, "Key 300", None), (65535, "Key 65535", None), (10 ** 30, f"Key {10 ** 30}", None),
        ]
        for code, name, identifier in cases:
            with self.subTest(code=code):
                self.assertEqual(key_name(code), name)
                self.assertEqual(key_id(code), identifier)
        self.assertEqual((KEY_CODES["A"], KEY_CODES["Function"], KEY_CODES["Globe"]), (0, 63, 179))

    def test_refuses_what_is_no_key_code(self) -> None:
        cases = [(True, TypeError), (1.0, TypeError), ("1", TypeError), (None, TypeError), (-1, ValueError)]
        for value, error in cases:
            for call in (key_name, key_id):
                with self.subTest(value=value, call=call.__name__), self.assertRaises(error):
                    call(value)  # type: ignore[arg-type]

    def test_the_table_cannot_be_changed(self) -> None:
        with self.assertRaises(TypeError):
            KEY_CODES["A"] = 1  # type: ignore[index]


if __name__ == "__main__":
    unittest.main()
