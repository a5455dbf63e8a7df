"""A Python program run against the installed wheel."""
import zorv

manager = zorv.ZORVCacheManager()
manager.set("greeting", "hello", None)
assert manager.get("greeting") == "hello", manager.get("greeting")
print("zorv from", zorv.__file__)
