package com.plaxen.zorv.validation;

import com.plaxen.zorv.NativeObject;

/**
 * A runner made by {@link ZORVValidatorBuilder#build()}: the field name, rules and flags of its
 * builder. Java adds no rules and runs no runner; close it when done.
 */
public final class ZORVValidationRunner extends NativeObject {
  ZORVValidationRunner(long handle) {
    super(handle, ZORVValidatorBuilder::free0);
  }
}
