"""Reference cycles through library objects that hold Python objects are collected."""
import gc
import weakref

import _zorv_gc_probe as probe


class Owner:
    pass


def test_cycle_through_a_holder_is_collected():
    owner = Owner()
    owner.holder = probe.ZORVGcProbe(owner)  # owner -> holder -> owner
    alive = weakref.ref(owner)
    assert owner.holder.get() is owner
    del owner
    gc.collect()
    assert alive() is None


def test_self_cycle_is_collected():
    freed = []
    sentinel = Owner()
    holder = probe.ZORVGcProbe([sentinel])
    holder.get().append(holder)  # holder -> list -> holder
    weakref.finalize(sentinel, freed.append, True)
    del sentinel, holder
    gc.collect()
    assert freed == [True]


def test_holder_is_tracked():
    assert gc.is_tracked(probe.ZORVGcProbe(None))
