import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertThrows;
import static org.junit.Assert.assertTrue;

import com.plaxen.zorv.validation.ZORVValidationModule;
import com.plaxen.zorv.validation.ZORVValidationResult;
import com.plaxen.zorv.validation.ZORVValidationRunner;
import com.plaxen.zorv.validation.ZORVValidatorBuilder;
import org.junit.Test;
import org.junit.function.ThrowingRunnable;

/** The ready-made e-mail and user-name validations, results and the validator builder. */
public class ValidationNativesTest {
  private static String repeat(char c, int n) {
    return String.valueOf(c).repeat(n);
  }

  private static boolean email(String value) {
    try (ZORVValidationResult r = ZORVValidationModule.validateEmail(value)) {
      return r.isValid();
    }
  }

  private static boolean username(String value) {
    try (ZORVValidationResult r = ZORVValidationModule.validateUsername(value)) {
      return r.isValid();
    }
  }

  @Test
  public void emailValidation() {
    assertTrue(email("first.last+tag@example.com"));
    assertFalse(email(""));
    assertFalse(email("user@example.c"));
    String address = repeat('a', 244) + "@example.com";
    assertEquals(256, address.length());
    assertFalse("longer than 255 characters", email(address));
    assertTrue(email(address.substring(1)));
  }

  @Test
  public void usernameValidation() {
    assertFalse(username("ab"));
    assertTrue(username(repeat('a', 32)));
    assertFalse(username(repeat('a', 33)));
    assertFalse(username("user_name"));
    assertFalse(username(""));
    // Lengths count characters, not bytes: three accented letters are not alphanumeric but long enough.
    assertFalse(username("\u00e9\u00e9\u00e9"));
  }

  @Test
  public void textOutsideTheBasicPlaneReachesTheRules() {
    // A supplementary character arrives as one code point: "a😀b" is 3 characters.
    assertFalse(username("a\uD83D\uDE00b"));
    assertFalse(email("\uD83D\uDE00@example.com"));
  }

  @Test
  public void builderBuildsARunnerAndIsUsedUp() {
    ZORVValidatorBuilder builder = new ZORVValidatorBuilder("email");
    assertFalse(builder.isClosed());
    try (ZORVValidationRunner runner = builder.build()) {
      assertTrue(builder.isClosed());
      assertFalse(runner.isClosed());
      NullPointerException e = assertThrows(NullPointerException.class, builder::build);
      assertEquals("ZORVValidatorBuilder pointer is null", e.getMessage());
    }
    builder.close();  // nothing left to release
  }

  @Test
  public void aClosedResultRaisesNullPointer() {
    ZORVValidationResult r = ZORVValidationModule.validateEmail("a@example.com");
    r.close();
    r.close();
    NullPointerException e = assertThrows(NullPointerException.class, r::isValid);
    assertEquals("ZORVValidationResult pointer is null", e.getMessage());
  }

  @Test
  public void nullStringsRaiseNullPointer() {
    Object[][] cases = {
      {"Failed to get email value: the string is null", (ThrowingRunnable) () -> ZORVValidationModule.validateEmail(null)},
      {"Failed to get username value: the string is null", (ThrowingRunnable) () -> ZORVValidationModule.validateUsername(null)},
      {"Failed to get field name: the string is null", (ThrowingRunnable) () -> new ZORVValidatorBuilder(null)},
    };
    for (Object[] c : cases) {
      NullPointerException e = assertThrows(NullPointerException.class, (ThrowingRunnable) c[1]);
      assertEquals(c[0], e.getMessage());
    }
  }
}
