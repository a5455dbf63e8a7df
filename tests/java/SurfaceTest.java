import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.jar.JarFile;
import org.junit.Test;

/**
 * No Java caller can hand a made-up handle to the library: every native method of the jar is
 * private, but for the one a sibling class must call, and the handle accessor is not public.
 */
public class SurfaceTest {
  private static List<Class<?>> jarClasses() {
    String jar = null;
    for (String entry : System.getProperty("java.class.path").split(":")) {
      if (entry.endsWith("/zorv.jar")) jar = entry;
    }
    assertTrue("zorv.jar is on the class path", jar != null);
    List<Class<?>> classes = new ArrayList<>();
    try (JarFile file = new JarFile(jar)) {
      for (String name : Collections.list(file.entries()).stream().map(e -> e.getName()).toList()) {
        if (!name.endsWith(".class") || name.contains("$")) continue;
        classes.add(Class.forName(name.replace('/', '.').replaceAll("\\.class$", ""), false,
            SurfaceTest.class.getClassLoader()));
      }
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    } catch (ClassNotFoundException e) {
      throw new IllegalStateException(e);
    }
    return classes;
  }

  @Test
  public void nativeMethodsAreNotReachableFromOutside() {
    List<String> packagePrivate = new ArrayList<>();
    List<String> open = new ArrayList<>();
    int natives = 0;
    for (Class<?> c : jarClasses()) {
      for (Method m : c.getDeclaredMethods()) {
        int mod = m.getModifiers();
        if (!Modifier.isNative(mod)) continue;
        natives++;
        String name = c.getSimpleName() + "." + m.getName();
        if (Modifier.isPublic(mod) || Modifier.isProtected(mod)) open.add(name);
        else if (!Modifier.isPrivate(mod)) packagePrivate.add(name);
      }
    }
    assertTrue("the jar declares the natives", natives > 50);
    assertEquals(List.of(), open);
    // The validation runner is released by its builder's free0, in the same package.
    assertEquals(List.of("ZORVValidatorBuilder.free0"), packagePrivate);
  }

  @Test
  public void noPublicMethodHandsOutAHandle() {
    List<String> found = new ArrayList<>();
    for (Class<?> c : jarClasses()) {
      for (Method m : c.getMethods()) {
        if (m.getName().equals("handle") || m.getName().equals("giveUp")) found.add(c.getSimpleName() + "." + m.getName());
      }
    }
    assertEquals(List.of(), found);
  }
}
